// circle-steer-rehearse with the real program on the rig: a slow robot
// settles on the ball, a fast one swings past it, a ball out of view is
// lost, and a program that sends nothing fails the rehearsal; one run with
// -n 0 makes the same decisions as run after run, sooner, on a picture that
// follows the robot. Bearings by hand: with a 60 degree view the program
// holds from -7.83 to +7.64 degrees.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr double kBandLeft = -7.8316, kBandRight = 7.6406;

struct Row {
    int run = 0;
    double at = 0;  // when its first drive line came
    double before = 0;
    std::string column;
    std::string decision;
    double seconds = 0;
    double after = 0;
};

struct Table {
    std::string header;
    std::vector<Row> rows;
};

struct Rehearsal {
    ProcessResult result;
    std::vector<std::string> lines;  // standard output
    std::string header;              // of runs.csv
    std::vector<Row> rows;           // run after run
    Table frames;                    // one run with -n 0, frames.csv
};

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    if (!line.empty() && line.back() == ',')
        fields.push_back("");
    return fields;
}

Table tableRead(const std::string& path)
{
    Table t;
    std::ifstream csv(path);
    std::getline(csv, t.header);
    for (std::string line; std::getline(csv, line);) {
        std::vector<std::string> f = fieldsOf(line);
        if (f.size() != 7) {
            ADD_FAILURE() << path << " row: " << line;
            continue;
        }
        t.rows.push_back({std::atoi(f[0].c_str()), std::atof(f[1].c_str()), std::atof(f[2].c_str()), f[3], f[4],
                          std::atof(f[5].c_str()), std::atof(f[6].c_str())});
    }
    return t;
}

// A camera that is there at once: run after run as the program always ran.
const std::vector<std::string> kPromptCamera = {"--fps", "0", "--first-frame", "0", "--wake", "0", "--skip", "0"};

Rehearsal rehearse(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {REHEARSE_TOOL, "--out", dir.path()});
    Rehearsal r;
    ProcessOptions options;
    options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    options.timeoutSeconds = 300;
    r.result = processRun(args, options);
    r.lines = linesOf(r.result.out);
    Table runs = tableRead(dir.file("runs.csv"));
    r.header = runs.header;
    r.rows = runs.rows;
    r.frames = tableRead(dir.file("frames.csv"));
    return r;
}

Rehearsal rehearseRuns(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--mode", "runs"});
    args.insert(args.end(), kPromptCamera.begin(), kPromptCamera.end());
    return rehearse(dir, args);
}

// A way's verdict: its line after the runs, "run after run: ..." or "one
// run with -n 0: ...".
const char kRuns[] = "run after run: ";
const char kFrames[] = "one run with -n 0: ";

std::string verdictOf(const Rehearsal& r, const std::string& way = kRuns)
{
    for (const std::string& line : r.lines)
        if (line.rfind(way, 0) == 0)
            return line.substr(way.size());
    return "";
}

int linesStarting(const Rehearsal& r, const std::string& start)
{
    int count = 0;
    for (const std::string& line : r.lines)
        count += line.rfind(start, 0) == 0;
    return count;
}

int runLines(const Rehearsal& r)
{
    return linesStarting(r, "run ") - linesStarting(r, "run after run");
}

TEST(Rehearse, ASlowRobotTurnsStepByStepIntoTheBandAndHoldsTheBall)
{
    TempDir dir("rehearse");
    Rehearsal r = rehearseRuns(dir, {"--rate", "30", "--bearing", "25"});
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_EQ(r.header, "n,seconds,bearing_before_deg,ball_column_340,decision,turn_seconds,bearing_after_deg");
    ASSERT_GE(r.rows.size(), 4u);
    EXPECT_EQ(verdictOf(r).rfind("held after " + std::to_string(r.rows.size()) + " runs, settled at ", 0), 0u)
        << verdictOf(r);
    EXPECT_EQ(runLines(r), static_cast<int>(r.rows.size()));
    size_t turns = r.rows.size() - 3;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const Row& row = r.rows[i];
        EXPECT_EQ(row.run, static_cast<int>(i) + 1);
        EXPECT_EQ(row.decision, i < turns ? "right" : "stop") << "run " << row.run;
        if (i > 0) {
            EXPECT_NEAR(row.before, r.rows[i - 1].after, 0.001);
            EXPECT_GT(row.at, r.rows[i - 1].at + r.rows[i - 1].seconds) << "run " << row.run;
        }
        if (i < turns) {
            // Falls by 30 deg/s for the turn's time as measured (the pause,
            // give or take what a loaded machine adds).
            EXPECT_GT(row.before, kBandRight) << "run " << row.run;
            // runs.csv rounds each bearing to 0.001 deg and the seconds to
            // 0.1 ms (0.0015 deg at 30 deg/s): 0.0025 deg at most in all.
            EXPECT_NEAR(row.before - row.after, 30 * row.seconds, 0.003) << "run " << row.run;
            EXPECT_GT(row.seconds, 0.0);
        } else {
            EXPECT_EQ(row.after, row.before);
            EXPECT_EQ(row.seconds, 0);
        }
    }
    EXPECT_NEAR(r.rows[0].before, 25, 1e-9);
    EXPECT_EQ(r.rows[0].column, "32.20");  // 170 - 170 sqrt(3) tan 25 - 0.5
    EXPECT_LE(r.rows.back().after, kBandRight);
    for (const char* file : {"runs.csv", "bearing.svg", "contact.png"})
        EXPECT_NE(r.result.out.find("written: " + dir.file(file)), std::string::npos) << file;
}

// Every turn of the rehearsal took from `shortest` to `longest` seconds,
// and no two of them differed by more than `spread`.
bool turnsWithin(const Rehearsal& r, double shortest, double longest, double spread)
{
    if (r.rows.empty())
        return false;
    double low = r.rows.front().seconds, high = low;
    for (const Row& row : r.rows) {
        low = std::min(low, row.seconds);
        high = std::max(high, row.seconds);
    }
    return low >= shortest && high <= longest && high - low <= spread;
}

std::string turnTimesText(const Rehearsal& r)
{
    std::string text;
    for (const Row& row : r.rows)
        text += std::to_string(row.seconds) + " s ";
    return text;
}

TEST(Rehearse, AFastRobotSwingsAcrossTheBandAndIsNotHeld)
{
    TempDir dir("rehearse");
    // 28 deg a pause from +17: across the band to -11 and back. Any turn
    // time from 0.09 to 0.15 s jumps the band and keeps the ball in view, and
    // on a busy machine, where the turns of one rehearsal differ, a swing
    // stays clear of the band for differences up to about 25 ms.
    // A machine busy enough to stretch one turn past that gets the same
    // rehearsal again, a few times at most, before the swing is judged.
    Rehearsal r;
    for (int attempt = 0; attempt < 4; ++attempt) {
        r = rehearseRuns(dir, {"--rate", "280", "--bearing", "17", "--runs", "6"});
        if (turnsWithin(r, 0.09, 0.15, 0.020))
            break;
        std::cerr << "turn times outside what this case needs, rehearsed again: " << turnTimesText(r) << "\n";
    }
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    ASSERT_EQ(r.rows.size(), 6u) << r.result.out;
    std::string verdict = verdictOf(r);
    EXPECT_EQ(verdict.rfind("not held after 6 runs: swings across the dead band (a pause turns the robot ", 0), 0u)
        << verdict;
    EXPECT_NE(verdict.find(" deg, the dead band is 15.5 deg wide)"), std::string::npos) << verdict;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        EXPECT_EQ(r.rows[i].decision, i % 2 == 0 ? "right" : "left") << "run " << i + 1;
        EXPECT_GT(std::fabs(r.rows[i].before - r.rows[i].after), kBandRight - kBandLeft) << "run " << i + 1;
    }
}

TEST(Rehearse, ABallOutOfViewIsNotInThePictureAndIsLostAfterTheFirstDecision)
{
    TempDir dir("rehearse");
    std::vector<std::string> args = {"--bearing", "40"};
    args.insert(args.end(), kPromptCamera.begin(), kPromptCamera.end());
    Rehearsal r = rehearse(dir, args);
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    for (const Table& way : {Table{r.header, r.rows}, r.frames}) {
        ASSERT_EQ(way.rows.size(), 1u) << r.result.out;
        EXPECT_EQ(way.rows[0].decision, "stop");
        EXPECT_EQ(way.rows[0].column, "");
        EXPECT_EQ(way.rows[0].after, 40);
    }
    EXPECT_EQ(verdictOf(r).rfind("lost: the ball left the field of view (no ball seen in run 1, ", 0), 0u)
        << r.result.out;
    EXPECT_EQ(verdictOf(r, kFrames).rfind("lost: the ball left the field of view (no ball seen in decision 1, ", 0),
              0u)
        << r.result.out;
    // Nothing red on the floor.
    cv::Mat scene = cv::imread(dir.file("run-01/scene.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(scene.empty());
    cv::Mat red;
    cv::inRange(scene, cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255), red);
    EXPECT_EQ(cv::countNonZero(red), 0);
}

TEST(Rehearse, TheBallIsDrawnAtTheColumnOfItsBearing)
{
    TempDir dir("rehearse");
    Rehearsal r = rehearseRuns(dir, {"--runs", "1"});
    cv::Mat scene = cv::imread(dir.file("run-01/scene.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(scene.empty());
    cv::Mat red;
    cv::inRange(scene, cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255), red);
    cv::Moments m = cv::moments(red, true);
    ASSERT_GT(m.m00, 0);
    EXPECT_NEAR(m.m10 / m.m00, 61.05, 0.5);  // 320 - 320 sqrt(3) tan 25 - 0.5, of 640 columns
    EXPECT_EQ(r.rows.at(0).decision, "right");
}

TEST(Rehearse, AProgramThatSendsNothingFailsTheRehearsal)
{
    TempDir dir("rehearse");
    std::vector<std::string> args = {"--program", "/bin/true"};
    args.insert(args.end(), kPromptCamera.begin(), kPromptCamera.end());
    Rehearsal r = rehearse(dir, args);
    EXPECT_EQ(r.result.status, 1);
    ASSERT_EQ(r.rows.size(), 1u) << r.result.out;
    EXPECT_EQ(r.rows[0].decision, "none");
    EXPECT_EQ(verdictOf(r), "failed in run 1: true sent no drive command");
    // A run meant to go on until it is stopped that ends by itself fails,
    // even with status 0.
    ASSERT_EQ(r.frames.rows.size(), 1u) << r.result.out;
    EXPECT_EQ(r.frames.rows[0].decision, "none");
    EXPECT_EQ(verdictOf(r, kFrames), "failed in decision 1: true ended before it was stopped");
    EXPECT_EQ(linesStarting(r, "neither way held the ball"), 1) << r.result.out;
    EXPECT_FALSE(cv::imread(dir.file("contact.png")).empty());
    EXPECT_TRUE(std::ifstream(dir.file("bearing.svg")).good());
}

// The column the program reported for each decision of one run with -n 0,
// from its lines "decision N at ...: ..., ball at column C (found at F)".
std::vector<double> foundColumns(const Rehearsal& r)
{
    std::vector<double> found;
    for (const std::string& line : r.lines) {
        size_t at = line.find(" (found at ");
        if (line.rfind("decision ", 0) == 0 && at != std::string::npos)
            found.push_back(std::atof(line.c_str() + at + 11));
    }
    return found;
}

// The camera wakes as a USB camera does (30 frames a second, the first
// 0.5 s after the stream starts, ten dark ones) and the program skips ten.
// From +20 deg both ways turn right twice, 9 deg a pause, and hold at +2 deg
// (5 deg inside the band: turns that a busy machine stretches by 50 ms
// still land in it). Run after run pays the camera's start for every
// decision; one run pays it once, and its picture follows the robot
// between frames, as the columns the program found show.
TEST(Rehearse, OneRunWithFramesMakesTheSameDecisionsAndSettlesSooner)
{
    TempDir dir("rehearse");
    Rehearsal r = rehearse(dir, {"--bearing", "20"});
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_EQ(r.frames.header, r.header);
    const std::vector<std::string> decisions = {"right", "right", "stop", "stop", "stop"};
    for (const Table& way : {Table{r.header, r.rows}, r.frames}) {
        std::vector<std::string> made;
        for (const Row& row : way.rows)
            made.push_back(row.decision);
        EXPECT_EQ(made, decisions) << r.result.out;
        // The first decision waits for the camera: 0.5 s, then ten frames
        // of 1/30 s skipped and the one it handles.
        ASSERT_FALSE(way.rows.empty());
        EXPECT_GE(way.rows[0].at, 0.5 + 11 / 30.0);
    }
    const std::vector<double> found = foundColumns(r);
    ASSERT_EQ(found.size(), r.frames.rows.size()) << r.result.out;
    // The picture is redrawn as the launcher hears each drive line, so on a
    // busy machine a frame made just after a turn may still show the robot
    // on its way: after a turn the ball lies on the turn's path, after a
    // hold where the robot stands.
    for (size_t i = 0; i < found.size(); ++i) {
        const double now = std::atof(r.frames.rows[i].column.c_str());
        const double before = i == 0 ? now : std::atof(r.frames.rows[i - 1].column.c_str());
        EXPECT_GE(found[i], std::min(before, now) - 3) << "decision " << i + 1;
        EXPECT_LE(found[i], std::max(before, now) + 3) << "decision " << i + 1;
    }

    const std::string runs = verdictOf(r), frames = verdictOf(r, kFrames);
    EXPECT_EQ(runs.rfind("held after 5 runs, settled at ", 0), 0u) << runs;
    EXPECT_EQ(frames.rfind("held after 5 decisions, settled at ", 0), 0u) << frames;
    // Settled: when the second turn ended.
    const double runsSettled = r.rows[1].at + r.rows[1].seconds;
    const double framesSettled = r.frames.rows[1].at + r.frames.rows[1].seconds;
    EXPECT_NEAR(std::atof(runs.c_str() + runs.rfind(' ', runs.size() - 3)), runsSettled, 0.01) << runs;
    EXPECT_LT(framesSettled, runsSettled);
    EXPECT_EQ(linesStarting(r, "settles sooner: one run with -n 0, at "), 1) << r.result.out;
    for (const char* file : {"frames.csv", "contact-frames.png", "frames/decision-05.jpg"})
        EXPECT_TRUE(std::ifstream(dir.file(file)).good()) << file;
}

// The camera's first frames are dark: a program that takes the first one
// sees no ball and stops for good.
TEST(Rehearse, AProgramThatTakesTheCamerasFirstFrameLosesTheBall)
{
    TempDir dir("rehearse");
    Rehearsal r = rehearse(dir, {"--mode", "frames", "--skip", "0"});
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    ASSERT_EQ(r.frames.rows.size(), 1u) << r.result.out;
    EXPECT_EQ(r.frames.rows[0].decision, "stop");
    EXPECT_EQ(r.frames.rows[0].column, "32.20");
    EXPECT_EQ(verdictOf(r, kFrames).rfind("lost: the ball left the field of view (no ball seen in decision 1, ", 0),
              0u)
        << r.result.out;
    EXPECT_FALSE(std::ifstream(dir.file("runs.csv")).good());
}

TEST(Rehearse, RefusesACommandLineItCannotUse)
{
    TempDir dir("rehearse");
    for (std::vector<std::string> args : {std::vector<std::string>{"--rate", "fast"}, {"--rate", "-5"},
                                          {"--runs", "2.5"}, {"--runs", "0"}, {"--fov", "180"}, {"--bearing"},
                                          {"--wobble", "1"}, {"--mode", "sideways"}, {"--skip", "-1"},
                                          {"--wake", "2.5"}, {"--fps", "fast"}}) {
        Rehearsal r = rehearse(dir, args);
        EXPECT_EQ(r.result.status, 2) << args[0];
        EXPECT_NE(r.result.err.find("Try 'circle-steer-rehearse --help'."), std::string::npos) << r.result.err;
        EXPECT_TRUE(r.rows.empty()) << args[0];
    }
}

}  // namespace
