// Camera pixels to packed 24-bit RGB: three bytes a pixel, red, green, blue,
// rows of 3 x width bytes with no gap. The source rows have no gap either.
//
// Every function writes width x height pixels and reads the matching source
// bytes (2 a pixel, 1 for grey); a width or height of 0 or less touches
// nothing. The caller provides both buffers.
#pragma once

// The shape every conversion has, as the pixel format table and the
// interchangeable implementations hold them.
using ConversionFunction = void (*)(int width, int height, const unsigned char* src,
                                    unsigned char* dst);

// 16-bit RGB 5:6:5, first byte of a pixel the high byte.
void RGB565toRGB888(int width, int height, const unsigned char* src, unsigned char* dst);

// Packed YUV 4:2:2 (Y0 U Y1 V), full-range luma, in double precision. With an
// odd width the chroma falls one pixel further behind the luma every row; in
// a frame of one such row the last pixel, whose V would lie past the frame,
// takes the neutral 128.
void YUV422toRGB888(int width, int height, const unsigned char* src, unsigned char* dst);

// 8-bit grey: each byte becomes red, green and blue alike.
void GREYtoRGB888(int width, int height, const unsigned char* src, unsigned char* dst);
