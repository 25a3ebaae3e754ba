// Camera rows with a gap at the end, through the real binary on the virtual
// camera rig: for every I/O method and pixel format, a padded frame gives the
// drive lines and the very snapshot bytes of the same picture with packed
// rows; a picture without a circle never turns the robot; a mapped buffer
// too short for the stride is refused.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/picture_run.h"

namespace {

constexpr int kHeight = 480;

// One run at the given width and 480 rows.
PictureRun rigRun(const std::string& picture, const std::string& io, int format, int width, const Env& rig)
{
    return pictureRun(picture, io, format, width, kHeight, rig);
}

int packedRow(int format, int width)
{
    switch (format) {
    case 2: case 6: case 7: return width;
    case 3: case 4: return 3 * width;
    default: return 2 * width;
    }
}

// What a mapped buffer must hold at a stride: every row at the stride but the
// last; for NV12 and YU12 the chroma too, at the stride or half of it.
unsigned frameNeeds(int format, int width, int stride)
{
    const int across = (width + 1) / 2, down = kHeight / 2;
    switch (format) {
    case 6: return unsigned(kHeight * stride + (down - 1) * stride + 2 * across);
    case 7: return unsigned(kHeight * stride + down * (stride / 2) + (down - 1) * (stride / 2) + across);
    default: return unsigned((kHeight - 1) * stride + packedRow(format, width));
    }
}

// The paddings a driver might add: a little, and up to the next multiple of
// 64 bytes (a whole 64 more for a row that already is one).
std::vector<int> stridesOf(int format, int width)
{
    const int row = packedRow(format, width);
    return {row + 2, (row / 64 + 1) * 64};
}

struct Picture {
    const char* name;
    std::string serial;  // what the packed frame makes the robot do
};

const Picture kPictures[] = {
    {"ball-left", kRight + kStop},
    {"ball-right", kLeft + kStop},
    {"no-ball", kStop},
    {"stripes", kStop},
};

struct PaddedCase {
    int format;
    int width;
    Picture picture;
};

void PrintTo(const PaddedCase& c, std::ostream* os)
{
    *os << c.picture.name << " format " << c.format << " width " << c.width;
}

std::string caseName(const testing::TestParamInfo<PaddedCase>& param)
{
    std::string name = std::string(param.param.picture.name) + "_f" + std::to_string(param.param.format) +
                       "_w" + std::to_string(param.param.width);
    for (char& ch : name)
        if (ch == '-')
            ch = '_';
    return name;
}

class PaddedRows : public testing::TestWithParam<PaddedCase> {};

// Every method against the packed frame by memory mapping.
TEST_P(PaddedRows, SameDriveLinesAndSnapshotAsPackedRows)
{
    const PaddedCase& c = GetParam();
    const PictureRun packed = rigRun(c.picture.name, "-m", c.format, c.width, {});
    ASSERT_EQ(packed.result.status, 0) << packed.result.err;
    ASSERT_EQ(packed.serial, c.picture.serial);
    ASSERT_TRUE(packed.snapshotWritten);

    for (const char* io : {"-m", "-r", "-u"})
        for (int stride : stridesOf(c.format, c.width)) {
            SCOPED_TRACE(std::string(io) + " bytesperline " + std::to_string(stride));
            const PictureRun run =
                rigRun(c.picture.name, io, c.format, c.width, {{"RIG_BYTESPERLINE", std::to_string(stride)}});
            EXPECT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(run.result.err, packed.result.err);
            EXPECT_EQ(run.serial, packed.serial);
            EXPECT_TRUE(run.snapshot == packed.snapshot) << "img1.jpg differs from the packed run's";
        }
}

std::vector<PaddedCase> paddedCases()
{
    std::vector<PaddedCase> cases;
    for (int format : {0, 1, 2, 3, 4, 5, 6, 7})
        for (const Picture& picture : kPictures) {
            cases.push_back({format, 650, picture});
            // An odd width: YUYV's chroma runs on across the row ends.
            if (format <= 4 && (picture.serial != kStop || std::string(picture.name) == "stripes"))
                cases.push_back({format, 651, picture});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, PaddedRows, testing::ValuesIn(paddedCases()), caseName);

// A mapped buffer must hold every row at the stride but the last, which
// needs only its pixels. Grey rows lie the driver's own bytesperline apart,
// less than the two bytes a pixel the image size is corrected to.
struct ShortCase {
    const char* name;
    int format;
    int stride;
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class MappedBufferForStride : public testing::TestWithParam<ShortCase> {};

TEST_P(MappedBufferForStride, OneByteShortIsRefusedExactIsRead)
{
    const ShortCase& c = GetParam();
    const int width = 650;
    const unsigned needed = frameNeeds(c.format, width, c.stride);
    const Env stride = {{"RIG_BYTESPERLINE", std::to_string(c.stride)}};

    Env tooShort = stride;
    tooShort.push_back({"RIG_SIZEIMAGE", std::to_string(needed - 1)});
    const PictureRun refused = rigRun("ball-left", "-m", c.format, width, tooShort);
    EXPECT_EQ(refused.result.status, 1);
    EXPECT_EQ(refused.result.err, "/dev/video0 gives buffer 0 only " + std::to_string(needed - 1) +
                                      " bytes, a frame needs " + std::to_string(needed) + "\n");
    EXPECT_EQ(refused.result.out, "");
    EXPECT_EQ(refused.serial, "");
    EXPECT_FALSE(refused.snapshotWritten);

    const PictureRun packed = rigRun("ball-left", "-m", c.format, width, {});
    Env exact = stride;
    exact.push_back({"RIG_SIZEIMAGE", std::to_string(needed)});
    const PictureRun run = rigRun("ball-left", "-m", c.format, width, exact);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.serial, kRight + kStop);
    EXPECT_TRUE(run.snapshotWritten && run.snapshot == packed.snapshot);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MappedBufferForStride,
    testing::Values(ShortCase{"rgb565", 0, 1344}, ShortCase{"yuyv", 1, 1302}, ShortCase{"grey", 2, 704},
                    ShortCase{"rgb24", 3, 1984}, ShortCase{"uyvy", 5, 1302}, ShortCase{"nv12", 6, 704},
                    ShortCase{"yu12", 7, 704}),
    [](const testing::TestParamInfo<ShortCase>& param) { return std::string(param.param.name); });

}  // namespace
