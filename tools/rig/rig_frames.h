// The emulated camera's frames: a picture in 24-bit RGB, scaled to the
// granted size and encoded in the granted pixel format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rig {

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // red, green, blue; rows without gaps
};

// PNG or PPM (P6 or P3, at most 8 bits); false when the file cannot be read.
bool imageLoad(const std::string& path, RgbImage& image);

RgbImage imageGrey(uint32_t width, uint32_t height, uint8_t level);

// Bilinear, pixel centres aligned; the same size is an exact copy.
RgbImage imageScale(const RgbImage& src, uint32_t width, uint32_t height);

// Packed row length of a format, in bytes.
uint32_t packedRowBytes(uint32_t pixelformat, uint32_t width);

// One frame of `size` bytes, rows `stride` bytes apart; bytes past the
// pixels are zero. The image must already have the frame's size.
std::vector<uint8_t> frameEncode(const RgbImage& image, uint32_t pixelformat,
                                 uint32_t stride, uint32_t size);

// The three encoders, one pixel (or pixel pair) at a time.
void rgb565Encode(const uint8_t* rgb, uint8_t* out);
void yuyvEncode(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* out);
uint8_t greyEncode(const uint8_t* rgb);

}  // namespace rig
