// The steering stage: decision lines, drive command bytes and their timing,
// seen from the far end of a pseudo-terminal.
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "link/steer.h"
#include "tests/support/console_capture.h"
#include "tests/link/port_log.h"
#include "tests/support/pty_peer.h"

namespace {

const std::string leftLine = "D,-200,200\r\n";
const std::string rightLine = "D,200,-200\r\n";
const std::string stopLine = "D,0,0\r\n";
const std::string failLine = "Error writing to serial port\n";

// What one steering call printed and what reached the far end. start is subtracted from arrival
// times, so both have to come from the same clock.
struct SteerRun {
    ConsoleText console;
    std::vector<ReceivedChunk> chunks;
    double start = 0;

    std::string bytes() const
    {
        std::string all;
        for (const auto& c : chunks)
            all += c.bytes;
        return all;
    }

    // When the far end had received the first `count` bytes.
    double arrival(size_t count) const
    {
        // With chunks of 12 and 7 bytes, arrival(12) is the time of the first and arrival(19) that
        // of the second. Too few bytes give infinity, which fails an upper bound but passes a
        // lower one, so tests with a lower bound compare the bytes too.
        size_t seen = 0;
        for (const auto& c : chunks) {
            seen += c.bytes.size();
            if (seen >= count)
                return c.seconds;
        }
        return std::numeric_limits<double>::infinity();
    }
};

class Steering : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.connect(peer.slavePath().c_str(), B230400), 0);
        // The steering code sends through this global pointer, so TearDown clears it before link
        // goes away.
        comm = &link;
        portWatch(link.portFd);
    }

    void TearDown() override
    {
        portUnwatch();
        comm = nullptr;
        close(link.portFd);
    }

    SteerRun steer(const DetectedCircle* target)
    {
        SteerRun run;
        // The reader listens for 0.4 s, longer than the 0.1 s pause, so the stop line falls within
        // its window. chunks may be used only after the join.
        std::thread reader([&] { run.chunks = peer.receiveFor(0.4); });
        run.start = monotonicSeconds();
        run.console = consoleCapture([&] { targetSteer(target); });
        reader.join();
        return run;
    }

    PtyPeer peer;
    SerialComm link;
};

struct SteerCase {
    const char* name;
    float x;
    const char* decision;   // on standard error
    std::string turnLine;   // sent before the pause, empty when holding
};

TEST_F(Steering, TargetBecomesTurnPauseAndStop)
{
    // The band from 130 to 210 holds, both edges included. nextafter gives the closest float
    // outside an edge, so a comparison that treats the edge itself differently shows up.
    const SteerCase cases[] = {
        {"far left", 339.0f, "turn left\n", leftLine},
        {"just above 210", std::nextafter(210.0f, 1000.0f), "turn left\n", leftLine},
        {"at 210", 210.0f, "", ""},
        {"middle", 170.0f, "", ""},
        {"at 130", 130.0f, "", ""},
        {"just below 130", std::nextafter(130.0f, 0.0f), "turn right\n", rightLine},
        {"far right", 0.0f, "turn right\n", rightLine},
    };
    for (const SteerCase& c : cases) {
        SCOPED_TRACE(c.name);
        portWatch(link.portFd);
        DetectedCircle target = {c.x, 120.0f, 30.0f};
        SteerRun run = steer(&target);

        EXPECT_EQ(run.console.err, c.decision);
        EXPECT_EQ(run.console.out, "");
        EXPECT_EQ(run.bytes(), c.turnLine + stopLine);
        std::vector<std::string> expected;
        if (!c.turnLine.empty())
            expected.push_back("write " + c.turnLine);
        // A target inside the band gets the pause too; only the turn line is left out.
        expected.push_back("pause 100000");
        expected.push_back("write " + stopLine);
        EXPECT_EQ(portCalls(), expected);
        // start is taken before the call and usleep sleeps at least the time asked for, so a slow
        // machine can only lengthen this.
        EXPECT_GE(run.arrival(c.turnLine.size() + stopLine.size()) - run.start, 0.1);

        // After the send, command holds the last line: the stop line, with
        // nothing of the longer turn line left in its text.
        EXPECT_EQ(std::string(command), stopLine);
        // Five characters and the two of the line end.
        EXPECT_EQ(num_bytes, 7);
    }
}

TEST_F(Steering, NoTargetStopsAtOnce)
{
    SteerRun run = steer(nullptr);
    EXPECT_EQ(run.console.out + run.console.err, "");
    EXPECT_EQ(run.bytes(), stopLine);
    EXPECT_EQ(portCalls(), std::vector<std::string>{"write " + stopLine});
    // A generous bound: the pause it must skip is 0.1 s.
    EXPECT_LT(run.arrival(stopLine.size()) - run.start, 0.05);
}

TEST_F(Steering, RefusedLinesAreReportedAndTheStopIsStillTried)
{
    portJam(link.portFd);
    portWatch(link.portFd);
    DetectedCircle target = {300.0f, 120.0f, 30.0f};
    ConsoleText console = consoleCapture([&] { targetSteer(&target); });

    EXPECT_EQ(console.err, "turn left\n");
    EXPECT_EQ(console.out, failLine + failLine);
    std::vector<std::string> calls = portCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "write " + leftLine);
    EXPECT_EQ(calls.back(), "pause 100");
    // 60 attempts for the turn line and 60 for the stop line.
    EXPECT_EQ(portCallCount("write"), 120);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pause 100000"), 1);
    // Every attempt offers the whole stop line again, as none of it was taken.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "write " + stopLine), 60);
    // Holds the count of the last send, here the refused stop line.
    EXPECT_LT(num_bytes, 7);
}

TEST_F(Steering, ShortStopLineIsReported)
{
    portJam(link.portFd);
    portWatch(link.portFd);
    // commandSend is called directly, so one line is tried: 60 writes and one message, not two.
    ConsoleText console = consoleCapture([] { commandSend(0, 0); });
    EXPECT_EQ(console.out, failLine);
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(portCallCount("write"), 60);
}

}  // namespace
