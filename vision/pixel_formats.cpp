#include "vision/pixel_formats.h"

#include <linux/videodev2.h>

const std::vector<PixelFormat>& pixelFormatsAll()
{
    // YUYV's chroma, shared by a pair of pixels, runs on across the row ends
    // when a row holds an odd number of pixels.
    static const std::vector<PixelFormat> all = {
        {0, V4L2_PIX_FMT_RGB565, 2, RGB565toRGB888, false},
        {1, V4L2_PIX_FMT_YUYV, 2, YUV422toRGB888, true},
        {2, V4L2_PIX_FMT_GREY, 1, GREYtoRGB888, false},
    };
    return all;
}

const PixelFormat* pixelFormatOf(int option)
{
    for (const PixelFormat& format : pixelFormatsAll())
        if (format.option == option)
            return &format;
    return nullptr;
}
