// The frame handler on frames whose rows have a gap at the end, in this
// process: a padded frame converts to exactly the image of the same frame
// with packed rows, whatever the gap holds, and nothing past the last row's
// pixels is read (each frame lives in a buffer of exactly that length).
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "settings/settings.h"
#include "tests/support/console_capture.h"
#include "tests/vision/handler_fixture.h"
#include "tests/vision/random_bytes.h"
#include "vision/frame_handler.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The rows of a packed frame laid out `stride` bytes apart, the gaps filled
// with noise of their own; the last row has no gap after it.
Bytes padded(const Bytes& packed, std::size_t packedRow, std::size_t stride, int rows)
{
    Bytes frameBytes = randomBytes((rows - 1) * stride + packedRow, 99);
    for (int row = 0; row < rows; ++row)
        std::memcpy(&frameBytes[row * stride], &packed[row * packedRow], packedRow);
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
        consoleCapture([&] { imageProcess(raw.data(), stride); });
        peer.receiveAll(0.0);
        return frame.clone();
    }
};

TEST_P(PaddedFrame, GivesThePackedFramesImage)
{
    const PaddedCase& c = GetParam();
    const std::size_t packedRow = static_cast<std::size_t>(c.width) * (c.format == 2 ? 1 : 2);
    const Bytes packed = randomBytes(packedRow * c.height, 7);
    const cv::Mat expected = converted(c, packed, 0);
    ASSERT_EQ(expected.size(), cv::Size(c.width, c.height));

    const std::size_t stride = c.gap >= 0 ? packedRow + c.gap : packedRow;
    const Bytes raw = padded(packed, packedRow, stride, c.height);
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
        // A stride that cannot hold a row means packed rows.
        PaddedCase{"rgb565_stride_short", 0, 100, 9, -10},
        PaddedCase{"grey_stride_short", 2, 100, 9, -1}),
    [](const testing::TestParamInfo<PaddedCase>& param) { return std::string(param.param.name); });

}  // namespace
