// Started without standard input, output or error, the program holds each
// closed one on /dev/null: the camera and the serial port are opened on
// descriptors above 2, where no console line can reach them.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_program.h"
#include "tests/support/pty_peer.h"

namespace {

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

struct ClosedSet {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const ClosedSet& c, std::ostream* os) { *os << c.name; }

class StandardDescriptorClosed : public testing::TestWithParam<ClosedSet> {};

TEST_P(StandardDescriptorClosed, IsHeldOnDevNullAndNoDeviceGetsIt)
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

INSTANTIATE_TEST_SUITE_P(Cases, StandardDescriptorClosed,
                         testing::Values(ClosedSet{"stdin", {0}}, ClosedSet{"stdout", {1}},
                                         ClosedSet{"stderr", {2}}, ClosedSet{"all_three", {0, 1, 2}}),
                         [](const testing::TestParamInfo<ClosedSet>& p) { return std::string(p.param.name); });

}  // namespace
