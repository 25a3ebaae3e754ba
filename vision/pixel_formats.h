// The pixel formats the camera may deliver: one row each, with everything
// that capture and the frame handler need to know of a format.
#pragma once

#include <cstdint>
#include <vector>

#include "vision/convert.h"

struct PixelFormat {
    int option;                   // its value of input_format (-f)
    uint32_t fourcc;              // the V4L2 code asked of the driver
    unsigned int bytesPerPixel;   // in a camera row
    ConversionFunction convert;   // to packed 24-bit RGB
    // At an odd width the conversion must see the whole frame at once, its
    // rows packed: it carries state across the row ends.
    bool wholeFrameAtOddWidth;
};

// Every format, in the order of their option values.
const std::vector<PixelFormat>& pixelFormatsAll();

// The format whose option value is `option`; null for a value none has.
const PixelFormat* pixelFormatOf(int option);
