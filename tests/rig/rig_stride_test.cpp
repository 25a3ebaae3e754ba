// The rig lays a frame out at the bytesperline it reports, in every format
// and by every I/O method: each row holds the bytes of the packed frame's
// row at the stride, the gap after it is zero, and the frame is stride x
// height bytes long.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_test_support.h"

namespace {

constexpr int kHeight = 12;
const std::string kPicture = std::string(RIG_SAMPLES) + "/ball-left.png";

using Bytes = std::vector<unsigned char>;

struct StrideCase {
    const char* name;
    std::string format;
    int width;
    std::string method;  // mmap, userptr or read
    int gap;             // bytes after each row
};

void PrintTo(const StrideCase& c, std::ostream* os) { *os << c.name; }

int packedRow(const StrideCase& c)
{
    return c.format == "GREY" ? c.width : 2 * c.width;
}

Bytes fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One frame of the sample picture as a client of the given method receives it.
Bytes frameTaken(const StrideCase& c, int stride)
{
    char dump[] = "/tmp/rig-stride-XXXXXX";
    const int fd = mkstemp(dump);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    close(fd);
    std::vector<std::string> steps = {"open", "sfmt:" + std::to_string(c.width) + ":" +
                                                  std::to_string(kHeight) + ":" + c.format};
    if (c.method == "read")
        steps = steps + std::vector<std::string>{"read:10000000"};
    else if (c.method == "mmap")
        steps = steps + std::vector<std::string>{"reqbufs:mmap:1", "mmap:0", "qbuf:0", "streamon", "dqbuf"};
    else
        steps = steps + std::vector<std::string>{"reqbufs:userptr:1", "blocks:65536", "qbuf:0", "streamon", "dqbuf"};
    steps.push_back(std::string("dump:") + dump);
    Knobs knobs = {{"RIG_IMAGE", kPicture},
                   {"RIG_SIZE", std::to_string(c.width) + "x" + std::to_string(kHeight)},
                   {"RIG_BYTESPERLINE", std::to_string(stride)}};
    ProcessResult r = probeRun(steps, knobs);
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes frame = fileBytes(dump);
    unlink(dump);
    return frame;
}

class RigStride : public testing::TestWithParam<StrideCase> {};

TEST_P(RigStride, RowsLieAtTheReportedStride)
{
    const StrideCase& c = GetParam();
    const int row = packedRow(c);
    const int stride = row + c.gap;
    const Bytes packed = frameTaken(c, row);
    const Bytes padded = frameTaken(c, stride);
    ASSERT_EQ(packed.size(), static_cast<size_t>(row) * kHeight);
    ASSERT_EQ(padded.size(), static_cast<size_t>(stride) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        const auto at = padded.begin() + static_cast<long>(y) * stride;
        EXPECT_TRUE(std::equal(at, at + row, packed.begin() + static_cast<long>(y) * row)) << "row " << y;
        EXPECT_TRUE(std::all_of(at + row, at + stride, [](unsigned char b) { return b == 0; })) << "gap " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RigStride,
    testing::Values(
        StrideCase{"rgb565_mmap", "RGBP", 650, "mmap", 44},
        StrideCase{"rgb565_userptr", "RGBP", 650, "userptr", 2},
        StrideCase{"rgb565_read", "RGBP", 651, "read", 2},
        StrideCase{"yuyv_mmap", "YUYV", 650, "mmap", 2},
        StrideCase{"yuyv_userptr", "YUYV", 651, "userptr", 42},
        StrideCase{"yuyv_read", "YUYV", 650, "read", 44},
        StrideCase{"grey_mmap", "GREY", 651, "mmap", 53},
        StrideCase{"grey_userptr", "GREY", 650, "userptr", 54},
        StrideCase{"grey_read", "GREY", 650, "read", 2}),
    [](const testing::TestParamInfo<StrideCase>& param) { return std::string(param.param.name); });

}  // namespace
