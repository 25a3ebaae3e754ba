// A signal that ends a run: the drive controller is left with the stop line
// whenever the run had sent it anything, and the process still ends by that
// signal.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_program.h"

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

std::string signalName(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? abbrev : std::to_string(sig);
}

std::string visible(const std::string& bytes)
{
    std::string shown;
    for (char c : bytes)
        shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return shown;
}

ProgramLaunch ballLeft()
{
    ProgramLaunch launch;
    launch.picture = samplePicture("ball-left.png");
    return launch;
}

bool isTurnLine(const std::string& line)
{
    return line == "D,200,-200\r\n" || line == "D,-200,200\r\n";
}

// Waits for the turn line and 40 ms more, into the 100 ms before its stop
// line. False when a loaded machine let the stop line arrive meanwhile: the
// moment was missed, and the case is run again.
bool pauseReached(RigProgram& program)
{
    if (!program.serialAwait(kTurnRight, 60))
        return false;
    usleep(40000);
    program.serialPoll();
    return program.serial() == kTurnRight;
}

// A program that is in its steering pause, or none after three tries.
std::unique_ptr<RigProgram> programInPause()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto program = std::make_unique<RigProgram>(ballLeft());
        if (pauseReached(*program))
            return program;
    }
    return nullptr;
}

bool snapshotWritten(const RigProgram& program)
{
    return std::ifstream(program.snapshotPath()).good();
}

struct SignalledRun {
    std::unique_ptr<RigProgram> program;  // none: never in its pause
    bool ended = false;                   // within 10 s of the signals
};

// A program given the signals of `send` in its pause, and waited for. A
// loaded machine can hold them back until the pause is over: that run goes
// on to its snapshot, and the case runs again, three times at most. A
// program that goes on after the signal every time still fails.
SignalledRun signalledInPause(const std::function<void(RigProgram&)>& send)
{
    SignalledRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run.program = programInPause();
        if (!run.program)
            return run;
        send(*run.program);
        run.ended = run.program->finish(10);
        if (!run.ended || !snapshotWritten(*run.program))
            break;
    }
    return run;
}

class SignalInThePause : public testing::TestWithParam<int> {};

TEST_P(SignalInThePause, StopsTheRobotAndEndsByThatSignal)
{
    const int sig = GetParam();
    SignalledRun run = signalledInPause([sig](RigProgram& p) { p.signalSend(sig); });
    ASSERT_TRUE(run.program) << "the program never was in its pause";
    ASSERT_TRUE(run.ended) << "still running after the signal";
    RigProgram& program = *run.program;

    EXPECT_EQ(visible(program.serial()), visible(kTurnRight + kStop));
    EXPECT_EQ(program.termSignal(), sig) << program.err();
    EXPECT_EQ(program.status(), -1);
    EXPECT_FALSE(snapshotWritten(program)) << "the run went on to its snapshot";
}

INSTANTIATE_TEST_SUITE_P(EachSignal, SignalInThePause, testing::ValuesIn(kStopSignals),
                         [](const testing::TestParamInfo<int>& p) { return signalName(p.param); });

class SignalBeforeThePort : public testing::TestWithParam<int> {};

// Held inside the format negotiation, long before the port is opened.
TEST_P(SignalBeforeThePort, KeepsTheDefaultAction)
{
    const int sig = GetParam();
    ProgramLaunch launch = ballLeft();
    launch.knobs = {{"RIG_DELAY", "VIDIOC_S_FMT:3000"}};
    RigProgram program(launch);
    ASSERT_TRUE(program.logAwait("VIDIOC_S_CROP", 60)) << program.err();
    program.signalSend(sig);
    ASSERT_TRUE(program.finish(10)) << "still running after the signal";

    EXPECT_EQ(visible(program.serial()), "");
    EXPECT_EQ(program.termSignal(), sig);
}

INSTANTIATE_TEST_SUITE_P(EachSignal, SignalBeforeThePort, testing::ValuesIn(kStopSignals),
                         [](const testing::TestParamInfo<int>& p) { return signalName(p.param); });

// Signals at many moments of a run, counted from the start or from the turn
// line's arrival: whatever the moment, the controller never keeps a turn
// line as the last line it got, and nothing but whole drive lines arrive.
struct Moment {
    const char* name;
    bool afterTurn;       // counted from the turn line's arrival
    int milliseconds;
    int sig;
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

class SignalAtAnyMoment : public testing::TestWithParam<Moment> {};

TEST_P(SignalAtAnyMoment, NeverLeavesTheRobotTurning)
{
    const Moment& m = GetParam();
    RigProgram program(ballLeft());
    if (m.afterTurn) {
        ASSERT_TRUE(program.serialAwait(kTurnRight, 60)) << program.err();
    }
    usleep(static_cast<useconds_t>(m.milliseconds) * 1000);
    program.signalSend(m.sig);
    ASSERT_TRUE(program.finish(60)) << "still running after the signal";

    const std::string& bytes = program.serial();
    std::vector<std::string> lines = completeLines(bytes);
    if (!lines.empty()) {
        EXPECT_FALSE(isTurnLine(lines.back())) << visible(bytes);
    }
    std::string whole;
    for (const std::string& line : lines) {
        EXPECT_TRUE(isTurnLine(line) || line == kStop) << visible(line);
        whole += line;
    }
    EXPECT_EQ(whole, bytes) << "a line cut short: " << visible(bytes);
    if (program.status() != 0) {
        EXPECT_EQ(program.termSignal(), m.sig) << program.err();
    }
}

std::vector<Moment> moments()
{
    static std::vector<std::string> names;
    std::vector<Moment> all;
    const int fromStart[] = {0, 5, 15, 30, 50, 80, 120, 160, 200, 250, 300, 400};
    const int fromTurn[] = {0, 1, 2, 5, 20, 60, 95, 98, 99, 100, 101, 102, 104, 110, 150, 250};
    names.reserve(64);
    int i = 0;
    for (int ms : fromStart) {
        int sig = kStopSignals[i++ % 5];
        names.push_back("start_" + std::to_string(ms) + "ms_" + signalName(sig));
        all.push_back({names.back().c_str(), false, ms, sig});
    }
    for (int ms : fromTurn) {
        int sig = kStopSignals[i++ % 5];
        names.push_back("turn_" + std::to_string(ms) + "ms_" + signalName(sig));
        all.push_back({names.back().c_str(), true, ms, sig});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Moments, SignalAtAnyMoment, testing::ValuesIn(moments()),
                         [](const testing::TestParamInfo<Moment>& p) { return std::string(p.param.name); });

// A second signal while the first one's handler runs: one stop line, whole,
// and the process ends by one of the two.
struct SignalPair {
    const char* name;
    int first;
    int second;
    int gapMicroseconds;
};

void PrintTo(const SignalPair& p, std::ostream* os) { *os << p.name; }

class SecondSignal : public testing::TestWithParam<SignalPair> {};

TEST_P(SecondSignal, SendsOneStopLineAndEnds)
{
    const SignalPair& p = GetParam();
    SignalledRun run = signalledInPause([&p](RigProgram& program) {
        program.signalSend(p.first);
        if (p.gapMicroseconds > 0)
            usleep(static_cast<useconds_t>(p.gapMicroseconds));
        program.signalSend(p.second);
    });
    ASSERT_TRUE(run.program) << "the program never was in its pause";
    ASSERT_TRUE(run.ended) << "still running after the signals";
    RigProgram& program = *run.program;

    EXPECT_EQ(visible(program.serial()), visible(kTurnRight + kStop));
    EXPECT_TRUE(program.termSignal() == p.first || program.termSignal() == p.second)
        << "ended by " << program.termSignal() << ", status " << program.status();
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SecondSignal,
    testing::Values(SignalPair{"TERM_then_INT_at_once", SIGTERM, SIGINT, 0},
                    SignalPair{"INT_then_TERM_at_once", SIGINT, SIGTERM, 0},
                    SignalPair{"HUP_then_HUP", SIGHUP, SIGHUP, 0},
                    SignalPair{"QUIT_then_PIPE_after_100us", SIGQUIT, SIGPIPE, 100},
                    SignalPair{"TERM_then_HUP_after_1ms", SIGTERM, SIGHUP, 1000}),
    [](const testing::TestParamInfo<SignalPair>& p) { return std::string(p.param.name); });

// Started with SIGHUP ignored, as nohup starts a program: it stays ignored,
// and the run goes on to its end.
TEST(IgnoredSignal, StaysIgnored)
{
    ProgramLaunch launch = ballLeft();
    launch.ignored = {SIGHUP};
    RigProgram program(launch);
    ASSERT_TRUE(program.serialAwait(kTurnRight, 60)) << program.err();
    usleep(40000);
    program.signalSend(SIGHUP);  // the moment matters little: any would end the run
    ASSERT_TRUE(program.finish(60));

    EXPECT_EQ(program.status(), 0) << "ended by signal " << program.termSignal();
    EXPECT_EQ(visible(program.serial()), visible(kTurnRight + kStop));
}

// Standard output a pipe that nobody reads: the first console line raises
// SIGPIPE, before any turn line. The stop line goes out all the same.
TEST(BrokenStandardOutput, EndsBySigpipeAfterTheStopLine)
{
    ProgramLaunch launch = ballLeft();
    launch.stdoutBrokenPipe = true;
    RigProgram program(launch);
    ASSERT_TRUE(program.finish(60));

    EXPECT_EQ(program.termSignal(), SIGPIPE) << program.err();
    EXPECT_EQ(visible(program.serial()), visible(kStop));
}

}  // namespace
