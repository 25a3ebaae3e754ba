// The launcher: it plays the drive controller and reports what arrived and
// how the program ended; and the whole rig under the real program with the
// sample pictures.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// The returned status and output are the launcher's own, and the program under test is seen only
// through what the launcher passes on. The 60 second limit covers the launcher and the program
// together.
ProcessResult launcherRun(const Lines& args, const std::string& workdir = "")
{
    Lines argv = {RIG_LAUNCHER};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.workdir = workdir;
    o.timeoutSeconds = 60;
    return processRun(argv, o);
}

// The order of the arguments matters: what stands before "--" is read by the launcher, what
// follows goes to the probe as its steps. {"--fault", "X=1"} with {"open"} becomes --program PROBE
// --preload LIB --fault X=1 -- open.
ProcessResult probeLaunch(const Lines& launcherArgs, const Lines& steps)
{
    Lines args = {"--program", RIG_PROBE, "--preload", RIG_PRELOAD};
    args.insert(args.end(), launcherArgs.begin(), launcherArgs.end());
    args.push_back("--");
    args.insert(args.end(), steps.begin(), steps.end());
    return launcherRun(args);
}

// The launcher's drive command lines with their times taken out.
Lines commandLines(const std::string& out)
{
    // Matches "+0.003 s  D,-200,200  turn left" and captures "D,-200,200  turn left". The three
    // decimals and the two spaces are required, so probe output and the ending line fall out and
    // tests can compare commands without depending on timing.
    static const std::regex timed(R"(^\+[0-9]+\.[0-9]{3} s  (.*)$)");
    Lines commands;
    for (const std::string& line : linesOf(out)) {
        std::smatch m;
        if (std::regex_match(line, m, timed))
            commands.push_back(m[1]);
    }
    return commands;
}

// The launcher's lines without its closing word on the snapshot, which the
// probe never writes.
Lines withoutSnapshotLine(const std::string& out)
{
    Lines lines = linesOf(out);
    // Only a last line that starts with this text is dropped. "snapshot written to ..." stays, as
    // does the same text further up.
    if (!lines.empty() && lines.back().rfind("no snapshot: ", 0) == 0)
        lines.pop_back();
    return lines;
}

// How the launcher said the program ended: its last line before the
// snapshot's, empty when it printed nothing.
std::string endingLine(const std::string& out)
{
    Lines lines = withoutSnapshotLine(out);
    return lines.empty() ? std::string() : lines.back();
}

TEST(RigLauncher, HelpSaysHowToPickTheImageAndTheFaults)
{
    ProcessResult r = launcherRun({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"--image FILE", "--fault VAR=VALUE", "RIG_FAIL", "CALL:ERRNO[:N]", "RIG_TIMEOUTS",
                             "--program PATH", "-- program arguments", "+0.003 s  D,-200,200  turn left"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST(RigLauncher, PrintsEveryLineThatArrivesWithItsMeaning)
{
    // The doubled backslashes reach the probe as a backslash and a letter, which it turns into the
    // control characters itself. The last two steps show that a bare newline and a missing line
    // end both make a known command unknown, and that unfinished text is still printed.
    ProcessResult r = probeLaunch({}, {"serial:D,-200,200\\r\\n", "serial:D,200,-200\\r\\n", "serial:D,0,0\\r\\n",
                                       "serial:D,1,1\\r\\n", "serial:D,0,0\\n", "serial:D,0,0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(commandLines(r.out), (Lines{"D,-200,200  turn left", "D,200,-200  turn right", "D,0,0  stop",
                                          "D,1,1  unknown command", "D,0,0\\n  unknown command",
                                          "D,0,0  unknown command"}));
    EXPECT_EQ(endingLine(r.out), "rig_probe exited with status 0");
}

TEST(RigLauncher, ReportsHowTheProgramEnded)
{
    ProcessResult exited = probeLaunch({}, {"exit:3"});
    EXPECT_EQ(exited.status, 3);
    EXPECT_EQ(endingLine(exited.out), "rig_probe exited with status 3");

    ProcessResult aborted = probeLaunch({}, {"abort"});
    // A death by signal N is passed on as 128 + N, as shells do: 134 for SIGABRT.
    EXPECT_EQ(aborted.status, 128 + 6);
    EXPECT_EQ(endingLine(aborted.out), "rig_probe was killed by signal 6 (Aborted)");
}

TEST(RigLauncher, ReportsOnlyASnapshotTheRunWrote)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/rig-old-snapshot-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string old = dir + "/img1.jpg";
    // The old snapshot has to exist before the launcher starts. Being empty does not matter, as
    // the launcher is expected to call it old, not empty.
    FILE* f = fopen(old.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ProcessResult r = launcherRun({"--program", RIG_PROBE, "--preload", RIG_PRELOAD, "--", "exit:1"}, dir);
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
    // The whole output can be compared because the exit step prints nothing of its own.
    EXPECT_EQ(r.out, "rig_probe exited with status 1\nno snapshot: " + old + " is left from before this run\n");
}

TEST(RigLauncher, ImageAndFaultsReachTheCamera)
{
    // The size fault overrides the request: 640x480 is asked for and 32x24 comes back. GREY takes
    // one byte a pixel, hence bpl=32 and size=32*24=768.
    ProcessResult r = probeLaunch({"--fault", "RIG_FAIL=VIDIOC_QUERYCAP:ENOTTY:1", "--fault", "RIG_SIZE=32x24"},
                                  {"open", "querycap", "sfmt:640:480:GREY"});
    // The status is 0 although querycap fails, since the probe prints a failed call as a result
    // and goes on.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutSnapshotLine(r.out), (Lines{"open -> 0", "querycap -> -1 ENOTTY",
                                     "sfmt -> 0 32x24 GREY bpl=32 size=768 field=1",
                                     "rig_probe exited with status 0"}));

    ProcessResult missing = probeLaunch({"--image", "/nonexistent/picture.png"}, {"open"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("/nonexistent/picture.png"), std::string::npos) << missing.err;
}

TEST(RigLauncher, RejectsWhatItDoesNotKnow)
{
    // PATH=/tmp has the right VAR=VALUE form but names a variable that is no fault setting. The
    // third case lacks its value, and the fourth gives a word where a number belongs.
    for (const Lines& args : {Lines{"--frobnicate"}, Lines{"--fault", "PATH=/tmp"}, Lines{"--fault"},
                              Lines{"--timeout", "soon"}}) {
        ProcessResult r = launcherRun(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("circle-steer-rig: "), std::string::npos) << r.err;
    }
}

// The real program on the sample pictures: what the virtual drive
// controller receives.
struct SampleCase {
    const char* picture;
    // In order of arrival and without times, in the form commandLines returns.
    Lines commands;
};

// GoogleTest finds this by argument-dependent lookup and names the picture in its messages, where
// it would otherwise print the raw bytes of the struct.
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.picture; }

class RigSamples : public testing::TestWithParam<SampleCase> {};

TEST_P(RigSamples, DriveCommandsAndSnapshot)
{
    char tmpl[] = "/tmp/rig-sample-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    ProcessResult r = launcherRun({"--image", std::string(RIG_SAMPLES) + "/" + GetParam().picture}, dir);
    std::string snapshot = dir + "/img1.jpg";
    struct stat st;
    // Taken before the directory is removed and checked at the end. The cleanup comes ahead of the
    // assertions because a failing ASSERT leaves the test at once and would leave the directory
    // behind.
    bool written = stat(snapshot.c_str(), &st) == 0 && st.st_size > 0;
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(commandLines(r.out), GetParam().commands) << r.out << r.err;
    Lines lines = linesOf(r.out);
    // Guards the index below: size() is unsigned, so with fewer than two lines size() - 2 would
    // wrap round to a huge number.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "circle-steer exited with status 0");
    EXPECT_EQ(lines.back(), "snapshot written to " + snapshot);
    EXPECT_TRUE(written);
}

// A ball left in the picture is right of the robot: the camera is mounted
// upside down.
INSTANTIATE_TEST_SUITE_P(
    Pictures, RigSamples,
    testing::Values(SampleCase{"ball-left.png", {"D,200,-200  turn right", "D,0,0  stop"}},
                    SampleCase{"ball-right.png", {"D,-200,200  turn left", "D,0,0  stop"}},
                    SampleCase{"ball-centre.png", {"D,0,0  stop"}}, SampleCase{"no-ball.png", {"D,0,0  stop"}}));

}  // namespace
