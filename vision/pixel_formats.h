// The pixel formats the camera may deliver: one row each, with everything
// that capture and the frame handler need to know of a format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vision/convert.h"

// What follows a format's first plane: nothing (every sample in one plane),
// one plane of U V pairs (NV12) or a plane of U and then one of V (YU12),
// each with a sample for every block of 2 x 2 pixels.
enum class ChromaPlanes { None, Interleaved, Separate };

struct PixelFormat {
    int option;                   // its value of input_format (-f)
    uint32_t fourcc;              // the V4L2 code asked of the driver
    unsigned int bytesPerPixel;   // in a row of the first plane
    ConversionFunction convert;   // to packed 24-bit RGB
    // At an odd width the conversion must see the whole frame at once, its
    // rows packed: it carries state across the row ends.
    bool wholeFrameAtOddWidth;
    ChromaPlanes chroma;
};

// Every format, in the order of their option values.
const std::vector<PixelFormat>& pixelFormatsAll();

// The format whose option value is `option`; null for a value none has.
const PixelFormat* pixelFormatOf(int option);

// One plane of a frame: `rows` rows of `rowBytes` bytes, `stride` bytes
// apart, the first at byte `offset` of the frame.
struct PlaneLayout {
    uint64_t offset;
    uint64_t stride;
    uint64_t rowBytes;
    uint64_t rows;
};

struct FrameLayout {
    std::array<PlaneLayout, 3> planes;
    std::size_t count;   // planes in use
    uint64_t bytes;      // up to the end of the last plane's last row
};

// The shortest row stride that holds a row of every plane: the first
// plane's row, and for the 4:2:0 formats an even number of bytes, so that
// the chroma rows fit at the stride the V4L2 API gives them.
uint64_t rowBytesMinimum(const PixelFormat& format, uint32_t width);

// Where the planes of a frame lie whose rows are `stride` bytes apart (at
// least rowBytesMinimum): the first plane's rows at that stride and right
// after its last one, NV12's chroma rows at the same stride, YU12's at half
// of it, as the V4L2 API lays them out. A stride of 0 gives the layout with
// no gap anywhere, which the conversions read.
FrameLayout frameLayoutOf(const PixelFormat& format, uint32_t width, uint32_t height, uint64_t stride);
