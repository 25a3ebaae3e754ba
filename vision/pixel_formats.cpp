/*
 * A fixed table ties each option value to its V4L2 code, conversion and chroma arrangement, and
 * the layout functions work out from one entry where a frame's bytes lie. The frame handler looks
 * up the format for every frame, then compares the layout at the driver's stride with the packed
 * one to choose between converting directly and handling gaps.
 */
#include "vision/pixel_formats.h"

#include <linux/videodev2.h>

const std::vector<PixelFormat>& pixelFormatsAll()
{
    // YUYV's chroma, shared by a pair of pixels, runs on across the row ends
    // when a row holds an odd number of pixels.
    static const std::vector<PixelFormat> all = {
        {0, V4L2_PIX_FMT_RGB565, 2, RGB565toRGB888, false, ChromaPlanes::None},
        {1, V4L2_PIX_FMT_YUYV, 2, YUV422toRGB888, true, ChromaPlanes::None},
        {2, V4L2_PIX_FMT_GREY, 1, GREYtoRGB888, false, ChromaPlanes::None},
        {3, V4L2_PIX_FMT_RGB24, 3, RGB24toRGB888, false, ChromaPlanes::None},
        {4, V4L2_PIX_FMT_BGR24, 3, BGR24toRGB888, false, ChromaPlanes::None},
        {5, V4L2_PIX_FMT_UYVY, 2, UYVYtoRGB888, false, ChromaPlanes::None},
        {6, V4L2_PIX_FMT_NV12, 1, NV12toRGB888, false, ChromaPlanes::Interleaved},
        {7, V4L2_PIX_FMT_YUV420, 1, YUV420toRGB888, false, ChromaPlanes::Separate},
    };
    return all;
}

// The pointer stays valid after the call because the table is static and constant.
const PixelFormat* pixelFormatOf(int option)
{
    for (const PixelFormat& format : pixelFormatsAll())
        if (format.option == option)
            return &format;
    return nullptr;
}

uint64_t rowBytesMinimum(const PixelFormat& format, uint32_t width)
{
    const uint64_t row = uint64_t(width) * format.bytesPerPixel;
    // Width 5 with chroma planes gives 6: NV12 needs 3 pairs, and half of 6 holds YU12's 3
    // samples.
    return format.chroma == ChromaPlanes::None ? row : row + row % 2;
}

FrameLayout frameLayoutOf(const PixelFormat& format, uint32_t width, uint32_t height, uint64_t stride)
{
    const bool packed = stride == 0;
    const uint64_t row = uint64_t(width) * format.bytesPerPixel;
    FrameLayout layout{};
    layout.planes[0] = {0, packed ? row : stride, row, height};
    layout.count = 1;

    // Rounded up, so an odd last column or row still has its chroma sample.
    const uint64_t blocksAcross = (uint64_t(width) + 1) / 2;
    const uint64_t blocksDown = (uint64_t(height) + 1) / 2;
    const uint64_t chromaAt = layout.planes[0].stride * height;
    if (format.chroma == ChromaPlanes::Interleaved) {
        layout.planes[1] = {chromaAt, packed ? 2 * blocksAcross : stride, 2 * blocksAcross, blocksDown};
        layout.count = 2;
    } else if (format.chroma == ChromaPlanes::Separate) {
        const uint64_t chromaStride = packed ? blocksAcross : stride / 2;
        layout.planes[1] = {chromaAt, chromaStride, blocksAcross, blocksDown};
        layout.planes[2] = {chromaAt + chromaStride * blocksDown, chromaStride, blocksAcross, blocksDown};
        layout.count = 3;
    }

    const PlaneLayout& last = layout.planes[layout.count - 1];
    // The last row counts without the gap after it. With no rows, the unsigned rows - 1 would wrap
    // around.
    layout.bytes = last.rows == 0 ? last.offset : last.offset + (last.rows - 1) * last.stride + last.rowBytes;
    return layout;
}
