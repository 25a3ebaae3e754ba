/*
 * Simulates how a robot turns under the drive lines a program sends while it steers toward a ball,
 * and judges the result. Pinhole geometry converts between bearings and picture columns, and the
 * steering thresholds pass through it to give the dead band. robotTurn adds up a transcript of
 * drive lines into one Turn, and verdictOf reads the list of runs, oldest first, to say whether
 * the rehearsal goes on. No state is kept between calls.
 */
#include "rehearse_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "link/steer.h"
#include "rig_launch.h"

namespace rehearse {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The drive value difference of a full turn, (200 - -200) / 2.
constexpr double kFullTurn = 200.0;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

double degrees(double radians)
{
    return radians * 180.0 / kPi;
}

// Focal length in pixels.
double focal(double fovDeg, int width)
{
    // Half the width over the tangent of half the view: 340 columns at 60 degrees give 170 /
    // 0.577, about 294.4 pixels.
    return width / 2.0 / std::tan(radians(fovDeg) / 2);
}

std::string decisionOf(int first, int second)
{
    if (first > second)
        return "right";
    if (first < second)
        return "left";
    return "stop";
}

bool turning(const Run& run)
{
    return run.turn.decision == "left" || run.turn.decision == "right";
}

std::string signedDegrees(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%+.1f deg", value);
    return text;
}

std::string lostText(const Run& run, double fovDeg, const std::string& unit)
{
    char text[200];
    snprintf(text, sizeof text,
             "lost: the ball left the field of view "
             "(no ball seen in %s %d, at %s; the view reaches %.1f deg each side)",
             unit.c_str(), run.number, signedDegrees(run.bearingBefore).c_str(), fovDeg / 2);
    return text;
}

// Why a rehearsal that ran out of runs did not hold the ball.
std::string notHeldText(const std::vector<Run>& runs, double fovDeg, const std::string& unit)
{
    double turned = 0;
    int turns = 0;
    bool swung = false;
    const Run* lastTurn = nullptr;
    for (const Run& run : runs) {
        if (!turning(run))
            continue;
        turned += std::fabs(run.turn.degrees);
        ++turns;
        // Compared with the last run that turned, not the last run, so left, stop, right counts as
        // a swing too.
        if (lastTurn && lastTurn->turn.decision != run.turn.decision)
            swung = true;
        lastTurn = &run;
    }
    const char* reason = swung                                  ? "swings across the dead band"
                         : runs.back().turn.decision == "stop" ? "stopped for too few runs in a row"
                                                                : "still turning toward the dead band";
    char text[240];
    snprintf(text, sizeof text,
             "not held after %zu %ss: %s (a pause turns the robot %.1f deg, the dead band is %.1f deg wide)",
             runs.size(), unit.c_str(), reason, turns ? turned / turns : 0.0, deadBand(fovDeg).width());
    return text;
}

bool heldNow(const std::vector<Run>& runs)
{
    // Without this check the unsigned start index below would wrap around for a list shorter than
    // kStopsToHold.
    if (runs.size() < static_cast<size_t>(kStopsToHold))
        return false;
    for (size_t i = runs.size() - kStopsToHold; i < runs.size(); ++i)
        if (runs[i].turn.decision != "stop")
            return false;
    return true;
}

}  // namespace

double columnOf(double bearingDeg, double fovDeg, int width)
{
    // At 25 degrees, 60 degrees of view and 340 columns: 170 - 294.4 * 0.466 - 0.5 is about column
    // 32.2, left of the middle at 169.5.
    return width / 2.0 - focal(fovDeg, width) * std::tan(radians(bearingDeg)) - 0.5;
}

double bearingOf(double column, double fovDeg, int width)
{
    return degrees(std::atan((width / 2.0 - 0.5 - column) / focal(fovDeg, width)));
}

bool inView(double bearingDeg, double fovDeg)
{
    return std::fabs(bearingDeg) <= fovDeg / 2;
}

std::optional<double> ballColumn(double bearingDeg, double fovDeg)
{
    if (!inView(bearingDeg, fovDeg))
        return std::nullopt;
    return columnOf(bearingDeg, fovDeg);
}

Band deadBand(double fovDeg)
{
    return {bearingOf(turnLeftAbove, fovDeg), bearingOf(turnRightBelow, fovDeg)};
}

Turn robotTurn(const std::vector<Received>& transcript, double endSeconds, double rateDeg)
{
    Turn turn;
    // The drive values in force, and since when.
    int first = 0, second = 0;
    double since = 0;
    auto hold = [&](double until) {
        // D,200,-200 gives a share of 1, D,100,-100 gives 0.5, and a negative share turns left.
        // Equal values give 0 and add neither angle nor time, so turn.seconds counts turning time
        // only.
        double share = (first - second) / 2.0 / kFullTurn;
        if (share == 0)
            return;
        turn.seconds += until - since;
        turn.degrees += rateDeg * share * (until - since);
    };
    for (const Received& r : transcript) {
        int a, b;
        if (!rig::driveParse(r.line, a, b))
            continue;
        // The old values are settled up to this line's arrival before they are replaced; the other
        // order would credit the past interval to the new values.
        hold(r.seconds);
        first = a;
        second = b;
        since = r.seconds;
        std::string decision = decisionOf(a, b);
        // The first turn names the run: a later stop or opposite turn leaves it as it is, while a
        // stop gives way to a later turn.
        if (turn.decision == "none" || turn.decision == "stop")
            turn.decision = decision;
    }
    hold(endSeconds);
    return turn;
}

Verdict verdictOf(const std::vector<Run>& runs, int maxRuns, double fovDeg, const std::string& unit)
{
    if (runs.empty())
        return {};
    const Run& last = runs.back();
    if (!last.failure.empty() || last.turn.decision == "none")
        return {Outcome::Failed, "failed in " + unit + " " + std::to_string(last.number) + ": " +
                                     (last.failure.empty() ? "the program sent no drive command" : last.failure)};
    if (last.turn.decision == "stop" && !last.ballSeen)
        return {Outcome::Lost, lostText(last, fovDeg, unit)};
    // Comes before the limit below, so a last stop in a row on the final permitted run still
    // counts as held.
    if (heldNow(runs))
        return {Outcome::Held, "held after " + std::to_string(runs.size()) + " " + unit + "s"};
    if (static_cast<int>(runs.size()) >= maxRuns)
        return {Outcome::NotHeld, notHeldText(runs, fovDeg, unit)};
    return {};
}

double settledSeconds(const std::vector<Run>& runs)
{
    double settled = 0;
    // Later runs overwrite earlier ones, so the list must be in order of time.
    for (const Run& run : runs)
        if (run.turn.seconds > 0)
            settled = run.seconds + run.turn.seconds;
    return settled;
}

}  // namespace rehearse
