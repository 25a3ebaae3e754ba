// Runs of several frames on the rig: frames per run (-n), frames skipped while
// the camera settles (-s), the counts the program refuses, the newest frame
// of those that queued up, the snapshot replaced whole, stop signals at any
// moment of a long run, and a long run that stays the size it started at.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_program.h"

namespace {

const std::string kLeftBall = "ball-left.png";  // each frame: turn right, pause, stop
const std::string kNoBall = "no-ball.png";      // each frame: stop at once

std::string repeated(const std::string& s, size_t times)
{
    std::string all;
    for (size_t i = 0; i < times; ++i)
        all += s;
    return all;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

size_t linesStarting(const std::vector<std::string>& log, const std::string& start)
{
    size_t count = 0;
    for (const std::string& line : log)
        count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
}

ProgramLaunch launchOf(const std::vector<std::string>& args, const std::string& picture, const Knobs& knobs = {})
{
    ProgramLaunch launch;
    launch.args = {"-o", "x"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    if (!picture.empty())
        launch.picture = samplePicture(picture);
    launch.knobs = knobs;
    return launch;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- frames per run and frames skipped --------------------------------------

struct CountCase {
    const char* name;
    std::vector<std::string> args;
    std::string picture;
    Knobs knobs;
    size_t handled;          // frames with their whole treatment
    size_t taken;            // successful VIDIOC_DQBUF or read calls; 0: not checked
    size_t damagedLines = 0;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class FrameCounts : public testing::TestWithParam<CountCase> {};

TEST_P(FrameCounts, EachHandledFrameGetsItsWholeTreatment)
{
    const CountCase& c = GetParam();
    RigProgram program(launchOf(c.args, c.picture, c.knobs));
    ASSERT_TRUE(program.finish(60));
    EXPECT_EQ(program.status(), 0) << program.err();

    const bool ball = c.picture == kLeftBall;
    EXPECT_EQ(program.serial(), repeated(ball ? kTurnRight + kStop : kStop, c.handled));
    EXPECT_EQ(occurrences(program.out(), "Circles detected: "), c.handled) << program.out();
    EXPECT_EQ(occurrences(program.err(), "damaged frame"), c.damagedLines) << program.err();
    if (c.taken > 0) {
        const std::vector<std::string> log = program.log();
        EXPECT_EQ(linesStarting(log, "VIDIOC_DQBUF index=") + linesStarting(log, "read len=614400 -> 614400"),
                  c.taken);
    }
    EXPECT_TRUE(std::filesystem::exists(program.snapshotPath()));
    EXPECT_FALSE(std::filesystem::exists(program.snapshotPath() + ".new"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameCounts,
    testing::Values(
        CountCase{"three_frames", {"-n", "3"}, kLeftBall, {}, 3, 0},
        CountCase{"three_frames_long_name", {"--frames=3"}, kNoBall, {}, 3, 0},
        CountCase{"three_frames_by_read", {"-r", "-n", "3"}, kLeftBall, {}, 3, 0},
        CountCase{"three_frames_by_userptr", {"-u", "-n", "3"}, kNoBall, {}, 3, 0},
        // A second without a frame adds one, as in a single-frame run.
        CountCase{"timeout_adds_a_frame", {"-n", "2"}, kNoBall, {{"RIG_TIMEOUTS", "1"}}, 3, 0},
        CountCase{"skip_two", {"-s", "2"}, kNoBall, {}, 1, 3},
        CountCase{"skip_two_by_read", {"-r", "--skip", "2"}, kNoBall, {}, 1, 3},
        CountCase{"skip_two_by_userptr", {"-u", "-s2"}, kNoBall, {}, 1, 3},
        // Damaged frames are set aside and do not count as skipped.
        CountCase{"damaged_not_skipped", {"-s", "2"}, kNoBall, {{"RIG_FLAGGED", "top:10:3"}}, 1, 6, 3},
        CountCase{"short_reads_not_skipped", {"-r", "-s", "1"}, kNoBall, {{"RIG_SHORT_READ", "100:2"}}, 1, 0, 2},
        CountCase{"skip_then_frames", {"-s", "3", "-n", "2"}, kLeftBall, {{"RIG_FPS", "100"}}, 2, 0},
        CountCase{"skip_zero", {"-s", "0"}, kLeftBall, {}, 1, 1}),
    [](const testing::TestParamInfo<CountCase>& p) { return std::string(p.param.name); });

// -s and -n leave the single-frame run as it was: the same calls on the
// camera, the same lines, the same snapshot.
TEST(FrameCounts, DefaultsLeaveTheSingleFrameRunAsItWas)
{
    RigProgram plain(launchOf({}, kLeftBall));
    RigProgram counted(launchOf({"-n", "1", "-s", "0"}, kLeftBall));
    ASSERT_TRUE(plain.finish(60));
    ASSERT_TRUE(counted.finish(60));
    EXPECT_EQ(counted.status(), 0);
    EXPECT_EQ(counted.log(), plain.log());
    EXPECT_EQ(counted.serial(), plain.serial());
    EXPECT_EQ(counted.out(), plain.out());
    EXPECT_EQ(counted.err(), plain.err());
    EXPECT_EQ(fileBytes(counted.snapshotPath()), fileBytes(plain.snapshotPath()));
}

// The snapshot that replaces the one before is the file a single-frame run
// writes, byte for byte.
TEST(FrameCounts, ASnapshotReplacedWholeHoldsTheSameBytes)
{
    RigProgram single(launchOf({}, kLeftBall));
    RigProgram several(launchOf({"-n", "2"}, kLeftBall));
    ASSERT_TRUE(single.finish(60));
    ASSERT_TRUE(several.finish(60));
    EXPECT_EQ(several.status(), 0);
    const std::string bytes = fileBytes(single.snapshotPath());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(fileBytes(several.snapshotPath()), bytes);
}

// ---- counts refused ---------------------------------------------------------

struct RefusedCase {
    std::vector<std::string> args;
    std::string line;  // after "PROGRAM: "
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    for (const std::string& a : c.args)
        *os << "'" << a << "' ";
}

class RefusedCount : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCount, BeforeTheCameraIsOpened)
{
    const RefusedCase& c = GetParam();
    RigProgram program(launchOf(c.args, kLeftBall));
    ASSERT_TRUE(program.finish(60));
    EXPECT_EQ(program.status(), 1);
    EXPECT_EQ(program.out(), "");
    const std::string err = program.err();
    const std::string program_ = std::string(CIRCLE_STEER_BINARY) + ": ";
    EXPECT_EQ(err, program_ + c.line + "\n");
    EXPECT_EQ(program.log(), std::vector<std::string>{}) << "the camera was touched";
    EXPECT_EQ(program.serial(), "");
    EXPECT_FALSE(std::filesystem::exists(program.snapshotPath()));
}

const std::string kFramesRange = "-n (--frames) takes a count of frames from 0 to 4294967295, not ";
const std::string kSkipRange = "-s (--skip) takes a count of frames from 0 to 4294967295, not ";

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCount,
    testing::Values(RefusedCase{{"-n", "-1"}, kFramesRange + "'-1'"},
                    RefusedCase{{"-n", "abc"}, kFramesRange + "'abc'"},
                    RefusedCase{{"-n", "3x"}, kFramesRange + "'3x'"},
                    RefusedCase{{"--frames="}, kFramesRange + "''"},
                    RefusedCase{{"-n", "4294967296"}, kFramesRange + "'4294967296'"},
                    RefusedCase{{"-n", "99999999999999999999999"}, kFramesRange + "'99999999999999999999999'"},
                    RefusedCase{{"-s", " 1"}, kSkipRange + "' 1'"},
                    RefusedCase{{"--skip=+2"}, kSkipRange + "'+2'"},
                    RefusedCase{{"-s", "1.5"}, kSkipRange + "'1.5'"},
                    // The first bad count ends it; a later -h is not reached.
                    RefusedCase{{"-s", "x", "-h"}, kSkipRange + "'x'"}));

// ---- the newest frame -------------------------------------------------------

// One buffer the program held, from the rig's log at RIG_FPS: the frame's
// number and the seconds since the stream started when it was taken and
// given back.
struct Held {
    unsigned index;
    unsigned sequence;
    double taken;
    double back = -1;
};

std::vector<Held> buffersHeld(const std::vector<std::string>& log)
{
    std::vector<Held> held;
    for (const std::string& line : log) {
        unsigned index, sequence;
        double t;
        if (sscanf(line.c_str(), "VIDIOC_DQBUF index=%u sequence=%u t=%lf", &index, &sequence, &t) == 3) {
            held.push_back({index, sequence, t});
        } else if (sscanf(line.c_str(), "VIDIOC_QBUF index=%u t=%lf", &index, &t) == 2) {
            for (auto it = held.rbegin(); it != held.rend(); ++it)
                if (it->index == index && it->back < 0) {
                    it->back = t;
                    break;
                }
        }
    }
    return held;
}

struct NewestCase {
    const char* name;
    std::vector<std::string> args;
    Knobs knobs;
};

void PrintTo(const NewestCase& c, std::ostream* os) { *os << c.name; }

class NewestFrame : public testing::TestWithParam<NewestCase> {};

// At 50 frames a second five frames are made in each 100 ms pause, and
// every queued buffer holds one of them when the pause ends. Each decision
// after the first is made on a frame the camera made after the last pause
// ended: never on one that waited in the queue through it.
TEST_P(NewestFrame, EachDecisionOnAFrameMadeAfterTheLastPause)
{
    const NewestCase& c = GetParam();
    const double period = 1.0 / 50;
    Knobs knobs = c.knobs;
    knobs.emplace_back("RIG_FPS", "50");
    RigProgram program(launchOf(c.args, kLeftBall, knobs));
    ASSERT_TRUE(program.finish(60));
    ASSERT_EQ(program.status(), 0) << program.err();
    ASSERT_EQ(program.serial(), repeated(kTurnRight + kStop, 4));

    // A handled frame is held through its pause; one handed back, a moment.
    std::vector<Held> handled;
    size_t handedBack = 0;
    for (const Held& h : buffersHeld(program.log())) {
        ASSERT_GE(h.back, 0) << "buffer " << h.index << " never given back";
        if (h.back - h.taken >= 0.09)
            handled.push_back(h);
        else
            ++handedBack;
    }
    ASSERT_EQ(handled.size(), 4u);
    EXPECT_GT(handedBack, 0u) << "nothing stale was ever handed back";
    for (size_t i = 1; i < handled.size(); ++i) {
        const double made = (handled[i].sequence + 1) * period;
        EXPECT_GE(made, handled[i - 1].taken + 0.1)
            << "frame " << handled[i].sequence << " was made during the pause of frame "
            << handled[i - 1].sequence;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewestFrame,
    testing::Values(NewestCase{"mmap_two_buffers", {"-n", "4"}, {}},
                    NewestCase{"mmap_four_buffers", {"-n", "4"}, {{"RIG_BUFFERS", "4"}}},
                    NewestCase{"userptr", {"-u", "-n", "4"}, {}},
                    NewestCase{"after_skipping", {"-s", "2", "-n", "4"}, {}}),
    [](const testing::TestParamInfo<NewestCase>& p) { return std::string(p.param.name); });

// The buffers held through a frame's work, in the order they were taken: the
// `count` held longest.
std::vector<Held> handledFrames(const std::vector<std::string>& log, size_t count)
{
    std::vector<Held> held = buffersHeld(log);
    for (const Held& h : held)
        EXPECT_GE(h.back, 0) << "buffer " << h.index << " never given back";
    EXPECT_GE(held.size(), count);
    std::sort(held.begin(), held.end(),
              [](const Held& a, const Held& b) { return a.back - a.taken > b.back - b.taken; });
    held.resize(std::min(held.size(), count));
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.taken < b.taken; });
    return held;
}

// Without a pause nothing is stale: the other buffer fills while a frame
// without a ball is worked on, and the next decision takes it at once
// instead of waiting for a frame made after that work, which would take only
// every other frame once the work outlasts the camera's period. The camera's
// period is a quarter of the shortest work a frame took in a first run at
// the rig's highest rate on this machine (natively, under a sanitizer or
// under an emulator): the other buffer fills early in the work, and the
// frame that refills the one handed back seldom comes before the next take.
// Over fifteen decisions at least one is on a frame made during the work
// before it.
TEST(NewestFrame, WithoutAPauseTheFrameMadeDuringTheWorkIsTaken)
{
    const int fastest = 10000;  // the rig's highest frame rate
    RigProgram first(launchOf({"-n", "8"}, kNoBall, {{"RIG_FPS", std::to_string(fastest)}}));
    ASSERT_TRUE(first.finish(60));
    ASSERT_EQ(first.status(), 0) << first.err();
    double work = 1;
    for (const Held& h : handledFrames(first.log(), 8))
        work = std::min(work, h.back - h.taken);
    const int fps = std::clamp(static_cast<int>(4 / work), 1, fastest);
    const double period = 1.0 / fps;

    const size_t decisions = 16;
    RigProgram program(launchOf({"-n", std::to_string(decisions)}, kNoBall,
                                {{"RIG_FPS", std::to_string(fps)}}));
    ASSERT_TRUE(program.finish(60));
    ASSERT_EQ(program.status(), 0) << program.err();
    ASSERT_EQ(program.serial(), repeated(kStop, decisions));
    const std::vector<Held> held = handledFrames(program.log(), decisions);
    size_t madeDuringTheWork = 0;
    for (size_t i = 1; i < held.size(); ++i)
        if ((held[i].sequence + 1) * period < held[i - 1].back)
            ++madeDuringTheWork;
    EXPECT_GT(madeDuringTheWork, 0u) << "every decision waited for a frame made after the last one's work"
                                     << " (a frame's work " << work << " s, the camera's period " << period
                                     << " s)";
}

// The read queue keeps the oldest frames of the pause: they are read and
// dropped, and the decision waits for the next frame.
TEST(NewestFrame, ReadCallsDropWhatQueuedUpInThePause)
{
    RigProgram program(launchOf({"-r", "-n", "3"}, kLeftBall, {{"RIG_FPS", "50"}}));
    ASSERT_TRUE(program.finish(60));
    ASSERT_EQ(program.status(), 0) << program.err();
    ASSERT_EQ(program.serial(), repeated(kTurnRight + kStop, 3));
    // Taken in order: each handled frame, then what queued up in its pause,
    // then an empty queue: the next read is the next handled frame.
    std::vector<std::pair<unsigned, double>> reads;
    std::vector<size_t> emptyAfter;
    for (const std::string& line : program.log()) {
        unsigned sequence;
        double t;
        if (sscanf(line.c_str(), "read len=614400 sequence=%u t=%lf", &sequence, &t) == 2)
            reads.emplace_back(sequence, t);
        else if (line == "read len=614400 -> -1 EAGAIN")
            emptyAfter.push_back(reads.size());
    }
    // The program reads only when a frame is ready, so an empty queue comes
    // only at the end of a drop: the handled frames are the first one read
    // and each one read after an empty queue.
    std::vector<std::pair<unsigned, double>> handled = {reads.at(0)};
    for (size_t at : emptyAfter)
        if (at < reads.size())
            handled.push_back(reads[at]);
    ASSERT_EQ(handled.size(), 3u) << testing::PrintToString(reads);
    EXPECT_GT(reads.size(), handled.size()) << "nothing that queued up was dropped";
    for (size_t i = 1; i < handled.size(); ++i)
        EXPECT_GE((handled[i].first + 1) / 50.0, handled[i - 1].second + 0.1) << "frame " << handled[i].first;
}

// ---- the snapshot of a long run ---------------------------------------------

bool jpegWhole(const std::string& bytes)
{
    return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
           static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9;
}

// A reader that keeps opening img1.jpg while frames go by only ever finds a
// whole file: the next one is renamed over it, never written into it.
TEST(LongRunSnapshot, AReaderNeverSeesHalfAFile)
{
    RigProgram program(launchOf({"-n", "0"}, kNoBall));
    ASSERT_TRUE(program.serialAwait(kStop, 60)) << program.err();
    size_t reads = 0;
    const double deadline = monotonicSeconds() + 60;
    // Both counts, whichever comes later on a loaded machine: many reads
    // over many replacements.
    while ((occurrences(program.serial(), kStop) < 50 || reads <= 100) && monotonicSeconds() < deadline) {
        program.serialPoll();
        std::ifstream in(program.snapshotPath(), std::ios::binary);
        if (!in)
            continue;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++reads;
        ASSERT_TRUE(jpegWhole(bytes)) << "read " << reads << ": " << bytes.size() << " bytes";
    }
    program.signalSend(SIGTERM);
    ASSERT_TRUE(program.finish(60));
    EXPECT_EQ(program.termSignal(), SIGTERM);
    EXPECT_GT(reads, 100u);
    EXPECT_GE(occurrences(program.serial(), kStop), 50u);
    EXPECT_FALSE(std::filesystem::exists(program.snapshotPath() + ".new"));
}

// ---- stop signals in a long run ---------------------------------------------

bool isTurnLine(const std::string& line)
{
    return line == kTurnRight;
}

struct SignalMoment {
    const char* name;
    std::vector<std::string> args;
    Knobs knobs;
    int afterMs;   // after the first turn line (or after the start, with no line to wait for)
    bool awaitTurn;
    int sig;
};

void PrintTo(const SignalMoment& m, std::ostream* os) { *os << m.name; }

class LongRunSignal : public testing::TestWithParam<SignalMoment> {};

// Whatever the moment, the last line the controller gets is the stop line,
// every line arrives whole, no temporary snapshot stays behind, and the run
// ends by that signal.
TEST_P(LongRunSignal, LeavesTheStopLineLast)
{
    const SignalMoment& m = GetParam();
    RigProgram program(launchOf(m.args, kLeftBall, m.knobs));
    if (m.awaitTurn) {
        ASSERT_TRUE(program.serialAwait(kTurnRight, 60)) << program.err();
    } else {
        ASSERT_TRUE(program.logAwait("VIDIOC_STREAMON", 60)) << program.err();
    }
    usleep(static_cast<useconds_t>(m.afterMs) * 1000);
    program.signalSend(m.sig);
    ASSERT_TRUE(program.finish(60)) << "still running after the signal";
    EXPECT_EQ(program.termSignal(), m.sig) << program.err();

    const std::string& bytes = program.serial();
    const std::vector<std::string> lines = completeLines(bytes);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kStop);
    std::string whole;
    for (const std::string& line : lines) {
        EXPECT_TRUE(isTurnLine(line) || line == kStop) << line;
        whole += line;
    }
    EXPECT_EQ(whole, bytes) << "a line cut short";
    EXPECT_FALSE(std::filesystem::exists(program.snapshotPath() + ".new"));
}

std::vector<SignalMoment> signalMoments()
{
    static std::vector<std::string> names;
    names.reserve(64);
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::vector<SignalMoment> all;
    int i = 0;
    // Skipping 30 frames at 50 frames a second takes 0.6 s.
    for (int ms : {0, 50, 200, 450}) {
        const int sig = sigs[i++ % 4];
        names.push_back("skipping_" + std::to_string(ms) + "ms_" + std::to_string(sig));
        all.push_back({names.back().c_str(), {"-n", "0", "-s", "30"}, {{"RIG_FPS", "50"}}, ms, false, sig});
    }
    // From the first turn line: in its pause, around its stop line, during
    // the next frames' work, and in later pauses.
    for (int ms : {0, 30, 99, 100, 101, 105, 130, 170, 260, 333, 590}) {
        const int sig = sigs[i++ % 4];
        names.push_back("frames_" + std::to_string(ms) + "ms_" + std::to_string(sig));
        all.push_back({names.back().c_str(), {"-n", "0"}, {}, ms, true, sig});
    }
    for (int ms : {15, 115, 140}) {
        const int sig = sigs[i++ % 4];
        names.push_back("camera_rate_" + std::to_string(ms) + "ms_" + std::to_string(sig));
        all.push_back({names.back().c_str(), {"-n", "0", "-s", "1"}, {{"RIG_FPS", "30"}}, ms, true, sig});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Moments, LongRunSignal, testing::ValuesIn(signalMoments()),
                         [](const testing::TestParamInfo<SignalMoment>& p) { return std::string(p.param.name); });

// ---- a long run stays as large as it started --------------------------------

size_t entriesIn(const std::string& dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

// Mappings of files and of the camera's buffers (the rig's memfd). The
// anonymous ones are the allocator's, which a sanitizer's quarantine keeps
// growing for a while: what the heap holds is the benchmark's maximum
// resident size.
size_t namedMappingsIn(const std::string& path)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(" /") != std::string::npos ? 1 : 0;
    return n;
}

// The open descriptors and the mappings of files and camera buffers after a
// few frames are those after many more, by every I/O method.
TEST(LongRun, DescriptorsAndMappingsStayFlat)
{
    for (const char* method : {"-m", "-u", "-r"}) {
        ProgramLaunch launch = launchOf({method, "-n", "0"}, kNoBall);
        launch.rigLog = false;  // a log that grows is no leak of the program's
        RigProgram program(launch);
        const std::string proc = "/proc/" + std::to_string(program.pid());
        auto framesSoFar = [&] {
            program.serialPoll();
            return occurrences(program.serial(), kStop);
        };
        auto framesAwait = [&](size_t frames) {
            for (int i = 0; i < 60000 && framesSoFar() < frames; ++i)
                usleep(1000);
            return framesSoFar() >= frames;
        };
        // A frame holds the snapshot's file and the JPEG library's memory
        // for a moment: the fewest seen over a few frames, and over enough
        // looks that a busy machine cannot land them all in that moment, is
        // what stays.
        auto fewest = [&](auto count) {
            size_t least = count();
            const double deadline = monotonicSeconds() + 30;
            for (size_t until = framesSoFar() + 5, looks = 1;
                 (framesSoFar() < until || looks < 200) && monotonicSeconds() < deadline; ++looks)
                least = std::min(least, count());
            return least;
        };
        auto descriptors = [&] { return entriesIn(proc + "/fd"); };
        auto mappings = [&] { return namedMappingsIn(proc + "/maps"); };
        ASSERT_TRUE(framesAwait(20)) << method << ": " << program.err();
        const size_t fds = fewest(descriptors), maps = fewest(mappings);
        ASSERT_TRUE(framesAwait(300)) << method;
        EXPECT_EQ(fewest(descriptors), fds) << method;
        EXPECT_EQ(fewest(mappings), maps) << method;
        program.signalSend(SIGINT);
        ASSERT_TRUE(program.finish(60));
        EXPECT_EQ(program.termSignal(), SIGINT);
    }
}

}  // namespace
