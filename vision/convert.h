// Camera pixels to packed 24-bit RGB: three bytes a pixel, red, green, blue,
// rows of 3 x width bytes with no gap. The source rows have no gap either.
//
// Every function writes width x height pixels and reads the matching source
// bytes (see each format); a width or height of 0 or less touches nothing.
// The caller provides both buffers.
#pragma once

// The shape every conversion has, as the pixel format table and the
// interchangeable implementations hold them.
using ConversionFunction = void (*)(int width, int height, const unsigned char* src,
                                    unsigned char* dst);

// 16-bit RGB 5:6:5, first byte of a pixel the high byte.
void RGB565toRGB888(int width, int height, const unsigned char* src, unsigned char* dst);

// Packed YUV 4:2:2 (Y0 U Y1 V), full-range luma: the bytes of the formula in
// double precision, computed in integers (convert_pixel.h). With an
// odd width the chroma falls one pixel further behind the luma every row; in
// a frame of one such row the last pixel, whose V would lie past the frame,
// takes the neutral 128.
void YUV422toRGB888(int width, int height, const unsigned char* src, unsigned char* dst);

// 8-bit grey: each byte becomes red, green and blue alike.
void GREYtoRGB888(int width, int height, const unsigned char* src, unsigned char* dst);

// 24-bit RGB (V4L2 RGB3), red first: a copy.
void RGB24toRGB888(int width, int height, const unsigned char* src, unsigned char* dst);

// 24-bit BGR (V4L2 BGR3), blue first: red and blue swap places.
void BGR24toRGB888(int width, int height, const unsigned char* src, unsigned char* dst);

// Packed YUV 4:2:2 in the order U Y0 V Y1, the YUYV formula on each pixel.
// Every row starts a new group; at an odd width a row ends on a half group
// (U, Y) whose pixel takes the neutral V of 128.
void UYVYtoRGB888(int width, int height, const unsigned char* src, unsigned char* dst);

// The two 4:2:0 layouts, one U and V for each block of 2 x 2 pixels (the
// last column and row of blocks cut short at an odd size), the YUYV formula
// on each pixel. First the luma plane, width x height bytes; right after it
// the chroma of (height + 1) / 2 rows of blocks:
// NV12, one plane of U V pairs, rows of 2 x ((width + 1) / 2) bytes;
void NV12toRGB888(int width, int height, const unsigned char* src, unsigned char* dst);
// YU12 (planar YUV 4:2:0), a plane of U and then a plane of V, each with rows
// of (width + 1) / 2 bytes.
void YUV420toRGB888(int width, int height, const unsigned char* src, unsigned char* dst);
