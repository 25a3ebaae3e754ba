// The camera calls of a whole run of the program reach the rig, in each of
// its capture modes: the rig's log names every call it handled, and a call
// the program made past it (an entry point the rig lacks) or one it could
// not read (a request number of another structure layout) shows as a gap or
// as a bare "ioctl 0x..." line.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_program.h"

namespace {

struct ModeCalls {
    const char* option;
    std::set<std::string> calls;
};

std::string callsText(const std::set<std::string>& calls)
{
    std::string text;
    for (const std::string& call : calls)
        text += call + " ";
    return text;
}

TEST(RigCalls, EveryCameraCallOfARunReachesTheRig)
{
    const std::set<std::string> setUp = {"stat",          "open",         "VIDIOC_QUERYCAP", "VIDIOC_CROPCAP",
                                         "VIDIOC_S_CROP", "VIDIOC_G_FMT", "VIDIOC_S_FMT",    "select",
                                         "close"};
    const std::set<std::string> streaming = {"VIDIOC_REQBUFS", "VIDIOC_QBUF", "VIDIOC_STREAMON", "VIDIOC_DQBUF",
                                             "VIDIOC_STREAMOFF"};
    std::set<std::string> mapped = streaming, userPointers = streaming, reading = {"read"};
    mapped.insert({"VIDIOC_QUERYBUF", "mmap", "munmap"});
    const ModeCalls modes[] = {{"-m", mapped}, {"-u", userPointers}, {"-r", reading}};
    for (const ModeCalls& mode : modes) {
        SCOPED_TRACE(mode.option);
        ProgramLaunch launch;
        launch.args = {"-o", "x", mode.option};
        launch.picture = samplePicture("ball-left.png");
        RigProgram program(launch);
        ASSERT_TRUE(program.finish()) << program.err();
        EXPECT_EQ(program.status(), 0) << program.err();
        EXPECT_EQ(program.serial().substr(0, kTurnRight.size()), kTurnRight);

        std::set<std::string> seen;
        for (const std::string& line : program.log())
            seen.insert(line.substr(0, line.find(' ')));
        std::set<std::string> expected = setUp;
        expected.insert(mode.calls.begin(), mode.calls.end());
        EXPECT_EQ(callsText(seen), callsText(expected));
    }
}

}  // namespace
