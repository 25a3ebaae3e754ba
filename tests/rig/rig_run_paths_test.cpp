// Whole runs of the real program on paths that no other suite takes: a
// serial port that is not there, the built-in snapshot quality, and standard
// descriptors the program was started without.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_program.h"
#include "tests/support/pty_peer.h"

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

// Each closed one is held on /dev/null: the camera and the serial port are
// opened above 2, where no console line can reach them.

struct Descriptor {
    std::string target;  // what /proc shows it leads to
    int flags = 0;       // as open or fcntl left them
};

Descriptor descriptorAt(int pid, int fd)
{
    std::string proc = "/proc/" + std::to_string(pid);
    Descriptor d;
    char target[4096];
    ssize_t n = readlink((proc + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n > 0)
        d.target.assign(target, static_cast<size_t>(n));
    std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
    for (std::string key; info >> key;) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            d.flags = std::stoi(octal, nullptr, 8);
        }
    }
    return d;
}

std::map<int, Descriptor> descriptorsOf(int pid)
{
    std::map<int, Descriptor> all;
    DIR* listing = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!listing)
        return all;
    while (dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.')
            all[std::stoi(entry->d_name)] = descriptorAt(pid, std::stoi(entry->d_name));
    closedir(listing);
    return all;
}

// The rig's camera is an eventfd; the serial port is the only terminal the
// program opens non-blocking (the launcher's own pseudo-terminal descriptors
// are inherited blocking, or on the master side).
bool isCamera(const Descriptor& d)
{
    return d.target == "anon_inode:[eventfd]";
}

bool isPort(const Descriptor& d)
{
    return d.target.rfind("/dev/pts/", 0) == 0 && (d.flags & O_NONBLOCK) != 0;
}

// The program's descriptors once it has both its camera and its port open;
// empty when it ends first (an ended process has none) or 60 s pass.
std::map<int, Descriptor> descriptorsWithDevicesOpen(int pid)
{
    double deadline = monotonicSeconds() + 60;
    while (monotonicSeconds() < deadline) {
        std::map<int, Descriptor> all = descriptorsOf(pid);
        if (all.empty())
            break;
        bool camera = false, port = false;
        for (const auto& fd : all) {
            camera = camera || isCamera(fd.second);
            port = port || isPort(fd.second);
        }
        if (camera && port)
            return all;
        usleep(1000);
    }
    return {};
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_P(ClosedDescriptors, AreHeldOnDevNullAndNoDeviceGetsOne)
{
    ProgramLaunch launch;
    launch.picture = samplePicture("ball-left.png");
    launch.closed = GetParam().closed;
    // The rig's log would take a descriptor of its own before the camera.
    launch.rigLog = false;
    // Held just before streaming starts, with the camera and the port open.
    launch.knobs = {{"RIG_DELAY", "VIDIOC_STREAMON:3000"}};
    RigProgram program(launch);
    std::map<int, Descriptor> held = descriptorsWithDevicesOpen(program.pid());
    ASSERT_TRUE(program.finish(60));
    ASSERT_FALSE(held.empty()) << "the camera and the port were never open together";

    for (const auto& fd : held) {
        if (isCamera(fd.second)) {
            EXPECT_GT(fd.first, 2) << "the camera is on a standard descriptor";
        }
        if (isPort(fd.second)) {
            EXPECT_GT(fd.first, 2) << "the port is on a standard descriptor";
        }
    }
    // The launcher gives /dev/null as standard input and files as standard
    // output and error; the program puts /dev/null in place of each closed one.
    const char* given[] = {"/dev/null", "/stdout", "/stderr"};
    for (int fd = 0; fd <= 2; ++fd) {
        bool closed = false;
        for (int c : launch.closed)
            closed = closed || c == fd;
        const std::string& target = held[fd].target;
        EXPECT_TRUE(endsWith(target, closed ? "/dev/null" : given[fd])) << "descriptor " << fd << ": " << target;
    }
    EXPECT_EQ(program.status(), 0) << "ended by signal " << program.termSignal();
    EXPECT_EQ(program.serial(), kTurnRight + kStop);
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
