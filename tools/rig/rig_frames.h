// The emulated camera's frames: a picture in 24-bit RGB, scaled to the
// granted size and encoded in the granted pixel format.
#pragma once

#include <cstddef>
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

// Frame `index` of a camera whose exposure settles over its first `frames`
// frames: frame 0 black (`dark`) or white, each later one an equal step
// closer to the picture, frame `frames` and every one after it the picture
// itself.
void exposureRamp(RgbImage& image, bool dark, uint64_t index, uint64_t frames);

// The formats frames are made in, the default first: what the device
// offers unless told otherwise.
std::vector<uint32_t> formatsEncoded();

// Packed row length of a format, in bytes: for the 4:2:0 formats the
// shortest stride that also holds a chroma row.
uint32_t packedRowBytes(uint32_t pixelformat, uint32_t width);

// NV12 and YU12, whose chroma lies in planes after the luma.
bool planarFormat(uint32_t pixelformat);

// A frame of every plane at `stride`, its last row padded too.
uint64_t frameBytesAt(uint32_t pixelformat, uint32_t height, uint64_t stride);

// One frame of `size` bytes, rows `stride` bytes apart; bytes past the
// pixels are zero. The image must already have the frame's size.
std::vector<uint8_t> frameEncode(const RgbImage& image, uint32_t pixelformat,
                                 uint32_t stride, uint32_t size);

// A band of garbled rows, as a camera link that drops packets leaves it.
enum class BandPlace { Top, Middle, Bottom };

struct RowBand {
    uint32_t first = 0;
    uint32_t rows = 0;
};

// `percent` % of `height` rows (at least one unless 0 %), at the top,
// centred or at the bottom.
RowBand bandOf(uint32_t height, BandPlace place, uint32_t percent);

// Overwrites the band's rows, `stride` bytes each, with noise drawn from
// `seed`: the same seed gives the same noise.
void bandGarble(std::vector<uint8_t>& frame, uint64_t stride, RowBand band, uint32_t seed);

// The encoders, one pixel (or pixel pair) at a time; chromaEncode gives the
// U and V of a 4:2:0 block of `count` pixels.
void rgb565Encode(const uint8_t* rgb, uint8_t* out);
void yuyvEncode(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* out);
void uyvyEncode(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* out);
uint8_t greyEncode(const uint8_t* rgb);
void chromaEncode(const uint8_t* const* rgb, size_t count, uint8_t* u, uint8_t* v);

}  // namespace rig
