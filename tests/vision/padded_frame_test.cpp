// The frame handler's conversion on frames whose rows have a gap at the end,
// in this process: a padded frame converts to exactly the image of the same
// frame with packed rows, whatever the gap holds, and nothing past the last
// row's pixels is read (each frame lives in a buffer of exactly that length).
// The frames are noise, on which the circle search would spend far longer
// than the conversion; that the whole handler passes the stride on, the
// padded runs of the program on the rig show (capture's padded-rows suite).
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "settings/settings.h"
#include "tests/vision/handler_fixture.h"
#include "tests/vision/random_bytes.h"
#include "vision/frame_handler.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One plane of a frame as the V4L2 API defines the format: rows of
// `rowBytes`, lying the frame's stride apart divided by `strideDivisor`.
struct Plane {
    std::size_t rowBytes;
    std::size_t rows;
    std::size_t strideDivisor;
};

// Each format's planes: one for the packed formats; NV12 a plane of U V
// pairs at the same stride, YU12 a plane of U and one of V at half of it,
// one sample for every 2 x 2 block.
std::vector<Plane> planesOf(int format, int width, int height)
{
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t across = (w + 1) / 2, down = (h + 1) / 2;
    switch (format) {
    case 2: return {{w, h, 1}};
    case 3: case 4: return {{3 * w, h, 1}};
    case 6: return {{w, h, 1}, {2 * across, down, 1}};
    case 7: return {{w, h, 1}, {across, down, 2}, {across, down, 2}};
    default: return {{2 * w, h, 1}};
    }
}

std::size_t packedBytes(const std::vector<Plane>& planes)
{
    std::size_t bytes = 0;
    for (const Plane& p : planes)
        bytes += p.rowBytes * p.rows;
    return bytes;
}

// The planes of a packed frame laid out `stride` bytes apart, the gaps filled
// with noise of their own; the last plane's last row has no gap after it.
Bytes padded(const Bytes& packed, const std::vector<Plane>& planes, std::size_t stride)
{
    std::size_t size = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const std::size_t planeStride = stride / planes[p].strideDivisor;
        size += p + 1 < planes.size() ? planeStride * planes[p].rows
                                      : (planes[p].rows - 1) * planeStride + planes[p].rowBytes;
    }
    Bytes frameBytes = randomBytes(size, 99);
    std::size_t from = 0, to = 0;
    for (const Plane& plane : planes) {
        const std::size_t planeStride = stride / plane.strideDivisor;
        for (std::size_t row = 0; row < plane.rows; ++row)
            std::memcpy(&frameBytes[to + row * planeStride], &packed[from + row * plane.rowBytes], plane.rowBytes);
        from += plane.rowBytes * plane.rows;
        to += planeStride * plane.rows;
    }
    return frameBytes;
}

struct PaddedCase {
    const char* name;
    int format;      // input_format
    int width;
    int height;
    int gap;         // bytes after each row; negative: a stride below the packed row
};

void PrintTo(const PaddedCase& c, std::ostream* os) { *os << c.name; }

class PaddedFrame : public HandlerFixture, public ::testing::WithParamInterface<PaddedCase> {
protected:
    // The converted frame that the handler makes of `raw`.
    cv::Mat converted(const PaddedCase& c, const Bytes& raw, unsigned int stride)
    {
        width = c.width;
        height = c.height;
        input_format = c.format;
        frameConvert(raw.data(), stride);
        return frame.clone();
    }
};

TEST_P(PaddedFrame, GivesThePackedFramesImage)
{
    const PaddedCase& c = GetParam();
    const std::vector<Plane> planes = planesOf(c.format, c.width, c.height);
    const std::size_t packedRow = planes[0].rowBytes;
    const Bytes packed = randomBytes(packedBytes(planes), 7);
    const cv::Mat expected = converted(c, packed, 0);
    ASSERT_EQ(expected.size(), cv::Size(c.width, c.height));

    const std::size_t stride = c.gap >= 0 ? packedRow + c.gap : packedRow;
    const Bytes raw = padded(packed, planes, stride);
    const unsigned int reported = static_cast<unsigned int>(static_cast<int>(packedRow) + c.gap);
    const cv::Mat got = converted(c, raw, reported);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
}

// YUYV of an odd width: the chroma of each row runs on from where the
// previous row's ended, across the row ends, and in a frame of one row the
// last pixel has no V.
INSTANTIATE_TEST_SUITE_P(
    Table, PaddedFrame,
    testing::Values(
        PaddedCase{"rgb565_gap_2", 0, 100, 9, 2},
        PaddedCase{"rgb565_to_64", 0, 100, 9, 56},
        PaddedCase{"rgb565_odd_width", 0, 101, 9, 3},
        PaddedCase{"yuyv_gap_2", 1, 100, 9, 2},
        PaddedCase{"yuyv_to_64", 1, 100, 9, 56},
        PaddedCase{"yuyv_odd_width_gap_2", 1, 101, 9, 2},
        PaddedCase{"yuyv_odd_width_to_64", 1, 101, 9, 54},
        PaddedCase{"yuyv_odd_width_two_rows", 1, 33, 2, 30},
        PaddedCase{"yuyv_odd_width_one_row", 1, 33, 1, 30},
        // Rows further apart than a packed row is long.
        PaddedCase{"yuyv_gap_of_a_row", 1, 100, 9, 200},
        PaddedCase{"grey_gap_2", 2, 100, 9, 2},
        PaddedCase{"grey_to_64", 2, 100, 9, 28},
        PaddedCase{"grey_odd_stride", 2, 101, 9, 1},
        PaddedCase{"rgb24_gap_4", 3, 100, 9, 4},
        PaddedCase{"bgr24_odd_width_to_64", 4, 101, 9, 61},
        PaddedCase{"uyvy_gap_2", 5, 100, 9, 2},
        PaddedCase{"uyvy_odd_width_to_64", 5, 101, 9, 54},
        PaddedCase{"uyvy_odd_width_one_row", 5, 33, 1, 30},
        // The chroma planes at the stride (NV12) or half of it (YU12).
        PaddedCase{"nv12_gap_2", 6, 100, 9, 2},
        PaddedCase{"nv12_to_128", 6, 100, 8, 28},
        PaddedCase{"nv12_odd_size", 6, 101, 9, 5},
        PaddedCase{"nv12_one_row", 6, 100, 1, 28},
        PaddedCase{"yu12_gap_2", 7, 100, 9, 2},
        PaddedCase{"yu12_to_128", 7, 100, 8, 28},
        PaddedCase{"yu12_odd_size", 7, 101, 9, 5},
        PaddedCase{"yu12_odd_stride", 7, 100, 9, 3},
        PaddedCase{"yu12_one_row", 7, 100, 1, 28},
        // A stride that cannot hold a row means packed rows.
        PaddedCase{"rgb565_stride_short", 0, 100, 9, -10},
        PaddedCase{"grey_stride_short", 2, 100, 9, -1},
        PaddedCase{"nv12_stride_short", 6, 100, 9, -1}),
    [](const testing::TestParamInfo<PaddedCase>& param) { return std::string(param.param.name); });

// Packed 24-bit RGB is the image as it lies: no copy. The frame after it
// must get memory of its own again, not write into that camera buffer.
class InPlaceFrame : public HandlerFixture {};

TEST_F(InPlaceFrame, Rgb24LiesInTheBufferAndTheNextFrameHasItsOwn)
{
    width = 100;
    height = 9;
    input_format = 3;
    const Bytes rgb = randomBytes(3 * 100 * 9, 5);
    frameConvert(rgb.data(), 300);
    EXPECT_EQ(frame.data, rgb.data());
    ASSERT_EQ(frame.size(), cv::Size(100, 9));
    EXPECT_EQ(std::memcmp(frame.data, rgb.data(), rgb.size()), 0);

    const Bytes before = rgb;
    input_format = 2;  // grey: a conversion into the handler's own image
    const Bytes grey = randomBytes(100 * 9, 6);
    frameConvert(grey.data(), 100);
    EXPECT_NE(frame.data, rgb.data());
    EXPECT_TRUE(rgb == before) << "the grey frame was written into the last frame's buffer";
    EXPECT_EQ(frame.at<cv::Vec3b>(8, 99), cv::Vec3b(grey.back(), grey.back(), grey.back()));
}

}  // namespace
