// The rehearsal's virtual robot: where the camera shows a ball, where the
// program holds, how far a transcript of drive lines turns the robot, and
// the word on a series of runs. Expected values are worked out by hand from
// the pinhole camera: f = 170 / tan(fov / 2) pixels, the optical axis at
// column 169.5, a ball to the right shown left of it (the camera is upside
// down).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/rig/rehearse_model.h"

namespace {

using rehearse::Received;
using Runs = std::vector<rehearse::Run>;

TEST(RehearseProjection, BearingGivesTheColumnThePinholeShowsAndBack)
{
    struct Case {
        double bearing, fov, column;
    } cases[] = {
        {0, 60, 169.5},
        {30, 60, -0.5},                 // the right edge of the view: the picture's left edge
        {-30, 60, 339.5},
        {25, 60, 32.196345},            // 170 - 170 sqrt(3) tan 25 - 0.5
        {10, 60, 117.580761},           // right of the band: the program turns right
        {-10, 60, 221.419239},          // left of it: the program turns left
        {20, 90, 107.625060},           // 170 - 170 tan 20 - 0.5
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(rehearse::columnOf(c.bearing, c.fov), c.column, 1e-5) << c.bearing << " at fov " << c.fov;
        EXPECT_NEAR(rehearse::bearingOf(c.column, c.fov), c.bearing, 1e-5) << c.column << " at fov " << c.fov;
    }
}

// The rig draws at 640 columns and the program shrinks to 340 with pixel
// centres aligned: x340 = (x640 + 0.5) * 340 / 640 - 0.5.
TEST(RehearseProjection, ThePictureAndTheProgramAgreeOnTheColumn)
{
    EXPECT_NEAR(rehearse::columnOf(25, 60, 640), 61.046062, 1e-5);  // 320 - 320 sqrt(3) tan 25 - 0.5
    for (double bearing : {-29.0, -12.5, 0.0, 7.0, 25.0})
        EXPECT_NEAR((rehearse::columnOf(bearing, 60, 640) + 0.5) * 340 / 640 - 0.5, rehearse::columnOf(bearing, 60),
                    1e-9);
}

TEST(RehearseProjection, DeadBandEdgesForASixtyDegreeView)
{
    rehearse::Band band = rehearse::deadBand(60);
    EXPECT_NEAR(band.leftDeg, -7.831619, 1e-5);   // column 210: -atan(40.5 / f)
    EXPECT_NEAR(band.rightDeg, 7.640558, 1e-5);   // column 130: atan(39.5 / f)
    EXPECT_NEAR(band.width(), 15.472177, 1e-5);
}

TEST(RehearseProjection, ABallIsInViewUpToHalfTheFieldEachSide)
{
    EXPECT_TRUE(rehearse::inView(30, 60));
    EXPECT_TRUE(rehearse::inView(-30, 60));
    EXPECT_FALSE(rehearse::inView(30.01, 60));
    EXPECT_FALSE(rehearse::inView(-40, 60));
    EXPECT_FALSE(rehearse::ballColumn(40, 60).has_value());
    EXPECT_NEAR(rehearse::ballColumn(0, 60).value(), 169.5, 1e-9);
}

// Transcripts as the controller recorded them: times since the start.
TEST(RehearseRobot, TheTurnLastsTheMeasuredGapNotThePause)
{
    rehearse::Turn short_ = rehearse::robotTurn({{0.003, "D,200,-200\r\n"}, {0.103, "D,0,0\r\n"}}, 0.15, 90);
    rehearse::Turn long_ = rehearse::robotTurn({{0.003, "D,200,-200\r\n"}, {0.203, "D,0,0\r\n"}}, 0.25, 90);
    EXPECT_EQ(short_.decision, "right");
    EXPECT_NEAR(short_.seconds, 0.1, 1e-9);
    EXPECT_NEAR(short_.degrees, 9, 1e-9);   // 90 deg/s for 0.1 s
    EXPECT_NEAR(long_.seconds, 0.2, 1e-9);
    EXPECT_NEAR(long_.degrees, 18, 1e-9);   // twice as far
}

TEST(RehearseRobot, EachLineTurnsByItsDriveValuesUntilTheNextLine)
{
    struct Case {
        const char* what;
        std::vector<Received> transcript;
        double end;
        std::string decision;
        double seconds, degrees;  // at 90 deg/s, + to the right
    } cases[] = {
        {"turn left", {{0.010, "D,-200,200\r\n"}, {0.110, "D,0,0\r\n"}}, 0.2, "left", 0.1, -9},
        {"half the drive, half the rate", {{0.0, "D,100,-100\r\n"}, {0.2, "D,0,0\r\n"}}, 0.3, "right", 0.2, 9},
        {"driving straight on turns nothing", {{0.0, "D,150,150\r\n"}, {0.2, "D,0,0\r\n"}}, 0.3, "stop", 0, 0},
        {"stop only", {{0.004, "D,0,0\r\n"}}, 0.05, "stop", 0, 0},
        {"nothing sent", {}, 0.05, "none", 0, 0},
        {"a line the controller cannot read", {{0.0, "D,0,0\n"}, {0.01, "hello\r\n"}}, 0.05, "none", 0, 0},
        {"an unreadable line changes nothing",
         {{0.0, "D,200,-200\r\n"}, {0.05, "D,0,0\n"}, {0.1, "D,0,0\r\n"}}, 0.2, "right", 0.1, 9},
        {"a turn never stopped holds until the end", {{0.1, "D,-200,200\r\n"}}, 0.6, "left", 0.5, -45},
    };
    for (const Case& c : cases) {
        rehearse::Turn turn = rehearse::robotTurn(c.transcript, c.end, 90);
        EXPECT_EQ(turn.decision, c.decision) << c.what;
        EXPECT_NEAR(turn.seconds, c.seconds, 1e-9) << c.what;
        EXPECT_NEAR(turn.degrees, c.degrees, 1e-9) << c.what;
    }
}

rehearse::Run runOf(int number, const std::string& decision, double before, double degrees, bool seen = true)
{
    rehearse::Run run;
    run.number = number;
    run.bearingBefore = before;
    run.turn.decision = decision;
    run.turn.degrees = degrees;
    run.turn.seconds = degrees != 0 ? 0.1 : 0;
    run.bearingAfter = before - degrees;
    run.ballSeen = seen;
    return run;
}

TEST(RehearseVerdict, HeldAfterThreeStopsInARow)
{
    Runs runs = {runOf(1, "right", 25, 9), runOf(2, "right", 16, 9), runOf(3, "stop", 7, 0),
                             runOf(4, "stop", 7, 0)};
    EXPECT_EQ(rehearse::verdictOf(runs, 30, 60).outcome, rehearse::Outcome::Going);
    runs.push_back(runOf(5, "stop", 7, 0));
    rehearse::Verdict v = rehearse::verdictOf(runs, 30, 60);
    EXPECT_EQ(v.outcome, rehearse::Outcome::Held);
    EXPECT_EQ(v.text, "held after 5 runs");
    // Three stops, but not in a row.
    Runs broken = {runOf(1, "stop", 7, 0), runOf(2, "stop", 7, 0), runOf(3, "left", -9, -9),
                               runOf(4, "stop", 0, 0)};
    EXPECT_EQ(rehearse::verdictOf(broken, 30, 60).outcome, rehearse::Outcome::Going);
}

TEST(RehearseVerdict, AStopWithNoBallSeenIsLostAtOnce)
{
    rehearse::Verdict v = rehearse::verdictOf({runOf(1, "stop", 40, 0, false)}, 30, 60);
    EXPECT_EQ(v.outcome, rehearse::Outcome::Lost);
    EXPECT_EQ(v.text.rfind("lost: the ball left the field of view", 0), 0u) << v.text;
}

TEST(RehearseVerdict, AFailedRunEndsTheRehearsal)
{
    rehearse::Run failed = runOf(1, "right", 25, 9);
    failed.failure = "circle-steer exited with status 1";
    EXPECT_EQ(rehearse::verdictOf({failed}, 30, 60).text, "failed in run 1: circle-steer exited with status 1");
    EXPECT_EQ(rehearse::verdictOf({runOf(1, "none", 25, 0)}, 30, 60).outcome, rehearse::Outcome::Failed);
}

// The frames of one run are decisions, and the words say so.
TEST(RehearseVerdict, TheDecisionsOfOneRunAreCountedAsSuch)
{
    Runs held = {runOf(1, "right", 16, 9), runOf(2, "stop", 7, 0), runOf(3, "stop", 7, 0), runOf(4, "stop", 7, 0)};
    EXPECT_EQ(rehearse::verdictOf(held, 30, 60, "decision").text, "held after 4 decisions");
    EXPECT_EQ(rehearse::verdictOf({runOf(1, "stop", 40, 0, false)}, 30, 60, "decision").text.rfind(
                  "lost: the ball left the field of view (no ball seen in decision 1, ", 0),
              0u);
    EXPECT_EQ(rehearse::verdictOf({runOf(1, "none", 25, 0)}, 30, 60, "decision").text,
              "failed in decision 1: the program sent no drive command");
    EXPECT_EQ(rehearse::verdictOf({runOf(1, "right", 25, 3)}, 1, 60, "decision")
                  .text.rfind("not held after 1 decisions: ", 0),
              0u);
}

// The robot last moved when its last turn ended, however many stops came
// after; one that never turned was settled from the start.
TEST(RehearseVerdict, SettledWhenTheLastTurnEnded)
{
    Runs runs = {runOf(1, "right", 25, 9), runOf(2, "right", 16, 9), runOf(3, "stop", 7, 0), runOf(4, "stop", 7, 0)};
    const double at[] = {0.9, 1.9, 2.9, 3.9};
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i].seconds = at[i];
    EXPECT_NEAR(rehearse::settledSeconds(runs), 1.9 + 0.1, 1e-9);
    EXPECT_EQ(rehearse::settledSeconds({runOf(1, "stop", 7, 0), runOf(2, "stop", 7, 0)}), 0);
}

TEST(RehearseVerdict, OutOfRunsSaysWhetherItSwingsAndComparesTheTurnWithTheBand)
{
    Runs swinging = {runOf(1, "right", 25, 40), runOf(2, "left", -15, -38), runOf(3, "right", 23, 39)};
    EXPECT_EQ(rehearse::verdictOf(swinging, 3, 60).text,
              "not held after 3 runs: swings across the dead band "
              "(a pause turns the robot 39.0 deg, the dead band is 15.5 deg wide)");
    Runs slow = {runOf(1, "right", 25, 3), runOf(2, "right", 22, 3)};
    EXPECT_EQ(rehearse::verdictOf(slow, 3, 60).outcome, rehearse::Outcome::Going);
    EXPECT_EQ(rehearse::verdictOf(slow, 2, 60).text,
              "not held after 2 runs: still turning toward the dead band "
              "(a pause turns the robot 3.0 deg, the dead band is 15.5 deg wide)");
}

}  // namespace
