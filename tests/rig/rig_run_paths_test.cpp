// Whole runs of the real program on paths that no other suite takes: a
// serial port that is not there, the built-in snapshot quality, and standard
// descriptors the program was started without.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_program.h"

namespace {

#ifndef RIG_TESTS_SANITIZED
#define RIG_TESTS_SANITIZED 0
#endif

std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool logHas(const std::vector<std::string>& log, const std::string& call)
{
    for (const std::string& line : log)
        if (line.rfind(call + " ", 0) == 0)
            return true;
    return false;
}

TEST(MissingSerialPort, ReportsAndEndsBeforeStreaming)
{
    ProgramLaunch launch;
    launch.picture = samplePicture("ball-left.png");
    launch.serialMissing = true;
    RigProgram program(launch);
    ASSERT_TRUE(program.finish(60));

    EXPECT_EQ(program.status(), 1);
    EXPECT_EQ(program.err(), "Cannot open serial port: : No such file or directory\n");
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.serial(), "");
    std::vector<std::string> log = program.log();
    EXPECT_TRUE(logHas(log, "VIDIOC_REQBUFS")) << "the camera was not prepared";
    EXPECT_FALSE(logHas(log, "VIDIOC_STREAMON"));
    EXPECT_FALSE(logHas(log, "VIDIOC_DQBUF"));
    EXPECT_FALSE(std::ifstream(program.snapshotPath()).good());
}

// ---------------------------------------------------------------------------
// The snapshot's quantisation tables, against those of the JPEG standard's
// Annex K scaled the way libjpeg scales them for a quality.

const int kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Position in the 8 x 8 block (row by row) of each coefficient in the
// zig-zag order in which a DQT segment lists them.
const int kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A table as the DQT segment carries it for a quality of 1..100, baseline.
std::vector<int> scaledTable(const int* base, int quality)
{
    int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> table;
    for (int i = 0; i < 64; ++i) {
        int q = (base[kZigzag[i]] * scale + 50) / 100;
        table.push_back(q < 1 ? 1 : q > 255 ? 255 : q);
    }
    return table;
}

// The 8-bit tables of every DQT segment, by table number.
std::vector<std::vector<int>> quantisationTables(const std::vector<unsigned char>& jpeg)
{
    std::vector<std::vector<int>> tables(4);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xDB) {
            size_t p = at + 4;
            while (p + 65 <= at + 2 + length && (jpeg[p] >> 4) == 0) {
                std::vector<int>& table = tables[jpeg[p] & 3];
                table.assign(jpeg.begin() + static_cast<long>(p) + 1, jpeg.begin() + static_cast<long>(p) + 65);
                p += 65;
            }
        }
        at += 2 + length;
    }
    return tables;
}

void expectQuality(const std::vector<std::string>& args, int quality)
{
    ProgramLaunch launch;
    launch.picture = samplePicture("ball-left.png");
    launch.args = args;
    RigProgram program(launch);
    ASSERT_TRUE(program.finish(60));
    ASSERT_EQ(program.status(), 0) << program.err();
    std::vector<std::vector<int>> tables = quantisationTables(fileBytes(program.snapshotPath()));
    EXPECT_EQ(tables[0], scaledTable(kLuminance, quality));
    EXPECT_EQ(tables[1], scaledTable(kChrominance, quality));
}

TEST(SnapshotQuality, IsSeventyWithoutAQualityOption)
{
    expectQuality({"-o", "x"}, 70);
}

// The tables of a chosen quality follow the same rule: the comparison above
// is the rule, not an accident of one quality.
TEST(SnapshotQuality, FollowsTheQualityOption)
{
    expectQuality({"-o", "x", "-q", "90"}, 90);
    expectQuality({"-o", "x", "-q", "30"}, 30);
}

// ---------------------------------------------------------------------------
// Started with standard input, output or error closed: the console lines go
// nowhere, and the controller gets the drive lines alone.

struct ClosedCase {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedDescriptors : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, OnlyDriveLinesReachTheController)
{
    // Without the rig's log, which would take a descriptor of its own.
    ProgramLaunch normal;
    normal.picture = samplePicture("ball-left.png");
    normal.rigLog = false;
    RigProgram reference(normal);
    ASSERT_TRUE(reference.finish(60));
    ASSERT_EQ(reference.status(), 0) << reference.err();

    ProgramLaunch launch = normal;
    launch.closed = GetParam().closed;
    RigProgram program(launch);
    ASSERT_TRUE(program.finish(60));

    EXPECT_EQ(program.serial(), kTurnRight + kStop);
    EXPECT_EQ(program.status(), 0) << "ended by signal " << program.termSignal();
    EXPECT_EQ(fileBytes(program.snapshotPath()), fileBytes(reference.snapshotPath()));
    auto closed = [&](int fd) {
        for (int c : launch.closed)
            if (c == fd)
                return true;
        return false;
    };
    EXPECT_EQ(program.out(), closed(1) ? "" : reference.out());
    EXPECT_EQ(program.err(), closed(2) ? "" : reference.err());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedDescriptors,
    testing::Values(ClosedCase{"stdin", {0}}, ClosedCase{"stdout", {1}}, ClosedCase{"stderr", {2}},
                    ClosedCase{"all_three", {0, 1, 2}}),
    [](const testing::TestParamInfo<ClosedCase>& p) { return std::string(p.param.name); });

// With a single descriptor allowed, the loader still works (it opens one
// library at a time), but /dev/null cannot hold descriptor 1 as well as 0:
// the program ends at once, without a word, before it opens anything.
TEST(ClosedDescriptorsUnfillable, EndWithStatusOne)
{
    if (RIG_TESTS_SANITIZED || getenv("CIRCLE_STEER_TEST_EMULATOR"))
        GTEST_SKIP() << "the sanitizer runtime and the emulator need descriptors of their own";
    ProgramLaunch launch;
    launch.closed = {0, 1};
    launch.openFileLimit = 1;
    launch.rigLog = false;
    RigProgram program(launch);
    ASSERT_TRUE(program.finish(60));

    EXPECT_EQ(program.status(), 1) << "ended by signal " << program.termSignal();
    EXPECT_EQ(program.err(), "");
    EXPECT_EQ(program.serial(), "");
}

}  // namespace
