// The virtual robot of a rehearsal: a ball at a bearing from the robot's
// heading, the camera that sees it, the drive that turns the robot by the
// lines the program sends, and the word on how the rehearsal went.
//
// Bearings are in degrees, positive to the robot's right.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rehearse {

// The program's picture: 340 columns. The columns at which it turns are the
// steering stage's own (link/steer.h).
constexpr int kProgramColumns = 340;

// The column of the ball's centre in a picture `width` columns wide, as the
// program gets it from a pinhole camera of horizontal field of view `fovDeg`
// mounted upside down: a ball to the right shows left of the middle. Pixel
// centres are at whole columns, so the optical axis is at (width - 1) / 2.
double columnOf(double bearingDeg, double fovDeg, int width = kProgramColumns);
// The bearing that shows at `column`: columnOf the other way round.
double bearingOf(double column, double fovDeg, int width = kProgramColumns);
// Whether the ball's centre is in the picture (and in front of the camera).
bool inView(double bearingDeg, double fovDeg);
// The column of the ball's centre in the program's picture, none when it is
// out of view.
std::optional<double> ballColumn(double bearingDeg, double fovDeg);

// The bearings at which the program holds: between the ball at the column
// above which it turns left (to the left, negative) and the ball at the
// column below which it turns right (to the right).
struct Band {
    double leftDeg = 0;
    double rightDeg = 0;
    double width() const { return rightDeg - leftDeg; }
};
Band deadBand(double fovDeg);

// One line as the controller received it, with its time since the start.
struct Received {
    double seconds = 0;
    std::string line;
};

// What one run's lines did to the robot: its decision ("left", "right",
// "stop", or "none" when no drive command came), how long it turned, and by
// how much, positive to the right.
struct Turn {
    std::string decision = "none";
    double seconds = 0;
    double degrees = 0;
};

// Each drive line holds from its arrival until the next line's, the last
// one until the program ended (`endSeconds`); a line the controller cannot
// read changes nothing. D,a,b turns the robot at `rateDeg` degrees a second
// for (a - b) / 2 = 200, in proportion for others.
Turn robotTurn(const std::vector<Received>& transcript, double endSeconds, double rateDeg);

// One decision as the rehearsal saw it: one run of the program, or one
// frame of a run that takes frames until it is stopped.
struct Run {
    int number = 0;
    double seconds = 0;      // when its first drive line came, since the rehearsal started
    double bearingBefore = 0;
    Turn turn;
    double bearingAfter = 0;
    bool ballSeen = false;   // the program found a circle
    std::string failure;     // how the program failed; empty when it exited with status 0
};

enum class Outcome { Going, Held, Lost, Failed, NotHeld };

struct Verdict {
    Outcome outcome = Outcome::Going;
    std::string text;
};

constexpr int kStopsToHold = 3;

// After each run: a program that failed or sent no drive command ends it;
// a stop with no ball seen means it will never be seen again (nothing
// moves): lost; kStopsToHold stops in a row: held; and after `maxRuns`
// runs, not held, with the reason. `unit` names a run in the text: "run",
// or "decision" for the frames of one run.
Verdict verdictOf(const std::vector<Run>& runs, int maxRuns, double fovDeg, const std::string& unit = "run");

// When the robot last moved: the end of the last turn, since the
// rehearsal started; 0 when it never turned.
double settledSeconds(const std::vector<Run>& runs);

}  // namespace rehearse
