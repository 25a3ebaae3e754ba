// The launcher's word on the snapshot: it names one only when the run wrote
// a complete JPEG file, and otherwise says what it found.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_test_support.h"
#include "tests/support/emulation.h"
#include "tests/support/temp_dir.h"

namespace {

// The launcher on the real program in `dir`, with files limited to
// `blocks` blocks of 512 bytes (-1: no limit), as a full disk would cut
// them; the limit's signal is ignored, so that writes fail instead.
ProcessResult launch(const std::string& dir, const std::vector<std::string>& launcherArgs, int blocks = -1)
{
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     std::string(blocks >= 0 ? "ulimit -f " + std::to_string(blocks) + "; " : "") +
                                         "trap '' XFSZ; exec \"$@\"",
                                     "sh"};
    const char* emulator = getenv("CIRCLE_STEER_TEST_EMULATOR");
    if (emulator && *emulator)
        argv.push_back(emulator);
    argv.push_back(RIG_LAUNCHER);
    argv.insert(argv.end(), launcherArgs.begin(), launcherArgs.end());
    ProcessOptions o;
    o.workdir = dir;
    o.timeoutSeconds = 60;
    return processRun(argv, o);
}

std::string lastLine(const ProcessResult& r)
{
    std::vector<std::string> lines = linesOf(r.out);
    return lines.empty() ? "" : lines.back();
}

// By read() calls: the rig backs memory-mapped buffers with files, which the
// limit would cut as well.
const std::vector<std::string> kBallRun = {"--image", std::string(RIG_SAMPLES) + "/ball-left.png", "--", "-o",
                                           "img1.jpg", "-r"};

// The full disk is staged with the limit's signal ignored, which qemu-user
// does not keep for the programs it starts.
const char kFullDiskEmulated[] =
    "under qemu-user the file size limit ends the program by SIGXFSZ instead of failing its writes";

TEST(LauncherSnapshot, EmptyWhenNothingCouldBeWritten)
{
    if (underUserEmulation())
        GTEST_SKIP() << kFullDiskEmulated;
    TempDir dir("rig-snapshot");
    ProcessResult r = launch(dir.path(), kBallRun, 0);
    EXPECT_EQ(lastLine(r), "no snapshot: " + dir.path() + "/img1.jpg is empty") << r.out << r.err;
}

TEST(LauncherSnapshot, CutShortWhenTheDiskFilled)
{
    if (underUserEmulation())
        GTEST_SKIP() << kFullDiskEmulated;
    TempDir dir("rig-snapshot");
    ProcessResult r = launch(dir.path(), kBallRun, 1);
    EXPECT_EQ(lastLine(r), "no snapshot: " + dir.path() + "/img1.jpg is cut short (512 bytes, no end marker)")
        << r.out << r.err;
}

TEST(LauncherSnapshot, MissingWhenTheRunFailedFirst)
{
    TempDir dir("rig-snapshot");
    std::vector<std::string> args = kBallRun;
    args.insert(args.begin(), {"--fault", "RIG_FAIL=VIDIOC_QUERYCAP:EIO"});
    ProcessResult r = launch(dir.path(), args);
    EXPECT_EQ(lastLine(r), "no snapshot: " + dir.path() + "/img1.jpg is missing") << r.out << r.err;
}

// A complete snapshot of an earlier run is no snapshot of this one.
TEST(LauncherSnapshot, LeftFromBeforeWhenTheRunDidNotWriteIt)
{
    TempDir dir("rig-snapshot");
    ProcessResult first = launch(dir.path(), kBallRun);
    ASSERT_EQ(lastLine(first), "snapshot written to " + dir.path() + "/img1.jpg") << first.out << first.err;
    std::vector<std::string> args = kBallRun;
    args.insert(args.begin(), {"--fault", "RIG_FAIL=VIDIOC_QUERYCAP:EIO"});
    ProcessResult second = launch(dir.path(), args);
    EXPECT_EQ(lastLine(second), "no snapshot: " + dir.path() + "/img1.jpg is left from before this run")
        << second.out << second.err;
}

}  // namespace
