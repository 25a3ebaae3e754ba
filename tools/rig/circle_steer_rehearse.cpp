// circle-steer-rehearse: runs circle-steer on the rig again and again
// against a virtual robot that turns by the drive lines it receives, until
// the robot holds the ball in the dead band, loses it, or runs out of runs.
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "rehearse_model.h"
#include "rehearse_report.h"
#include "rig_launch.h"
#include "rig_options.h"
#include "rig_pictures.h"

namespace fs = std::filesystem;

namespace {

// Where the runs go and how long one may take, unless the command line says
// otherwise; the rest of the defaults are rehearse::Settings'.
const char kOutDefault[] = "rehearsal";
// In seconds.
constexpr double kTimeoutDefault = 30;

// Shortest form for the help text: 30 prints as "30", where std::to_string would give "30.000000".
std::string number(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

// The help text, with the defaults that a rehearsal starts from.
std::string usageText()
{
    // The defaults are read from a fresh Settings, so the help text follows when they change
    // there.
    const rehearse::Settings defaults;
    return "Usage: circle-steer-rehearse [options] [-- program arguments]\n"
           "\n"
           "Rehearses circle-steer on a virtual robot before the robot exists. A ball\n"
           "stands at a bearing from the robot's heading; the rig's camera, mounted upside\n"
           "down as on the robot, shows it at the column of that bearing; each drive line\n"
           "the program sends turns the robot for as long as the line holds, as the virtual\n"
           "controller timed it. The program runs again and again, until it has sent only\n"
           "stop lines for 3 runs in a row (the ball is held) or --runs runs are done.\n"
           "\n"
           "Options:\n"
           "  --bearing DEG       where the ball starts, + to the robot's right (default " +
           number(defaults.bearingDeg) +
           ")\n"
           "  --fov DEG           the camera's horizontal field of view (default " +
           number(defaults.fovDeg) +
           ")\n"
           "  --rate DEG_PER_S    how fast the robot turns for D,200,-200 (default " +
           number(defaults.rateDeg) +
           ")\n"
           "  --runs N            at most this many runs (default " +
           std::to_string(defaults.maxRuns) +
           ")\n"
           "  --out DIR           where runs.csv, bearing.svg and contact.png go, with a\n"
           "                      folder for each run (replaced) (default: " +
           kOutDefault +
           ")\n"
           "  --program PATH      program to run (default: this build's circle-steer)\n"
           "  --preload PATH      LD_PRELOAD list with the rig library (default: this build's)\n"
           "  --timeout SECONDS   kill a run's program after this long (default " +
           number(kTimeoutDefault) +
           ")\n"
           "  -h, --help          this text\n"
           "\n"
           "Program arguments default to -o img1.jpg. Prints one line per run and the\n"
           "verdict: held after N runs; not held after N runs, and why; lost: the ball\n"
           "left the field of view; or failed, when the program failed or sent no drive\n"
           "command. Exit status 0 when the ball is held, 1 otherwise, 2 for a command line\n"
           "it cannot use.\n";
}

// What the command line decides, fixed for the whole rehearsal. `launch` serves as a template:
// runOnce copies it and fills in the picture, working folder and console file of each run.
struct Options {
    rehearse::Settings settings;
    std::string out = kOutDefault;
    rig::Launch launch;
};

// Also handed to the option reader as its error handler, so mistakes found there and here both end
// with status 2. Callers rely on it not returning.
[[noreturn]] void usageError(const std::string& message)
{
    fprintf(stderr, "circle-steer-rehearse: %s\nTry 'circle-steer-rehearse --help'.\n", message.c_str());
    exit(2);
}

// Accepts the text only if strtod uses all of it, so "12deg" is refused, and only from `low` to
// `high`, both included.
double numberParse(const std::string& name, const std::string& text, double low, double high)
{
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it, so a stale value would look like an
    // error.
    errno = 0;
    double value = strtod(text.c_str(), &end);
    // The range test is written as a negated "inside" because strtod accepts "nan", and every
    // comparison with NaN is false; "value < low || value > high" would let it through.
    if (text.empty() || *end || errno || !(value >= low && value <= high))
        usageError(name + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                   text + "'");
    return value;
}

Options optionsParse(int argc, char** argv)
{
    Options o;
    o.launch.timeout = kTimeoutDefault;
    // The reader is given only a pointer into this text, so the string has to outlive it.
    static const std::string usage = usageText();
    rig::OptionReader options(argc, argv, usage.c_str(), usageError);
    while (options.next()) {
        const std::string& a = options.arg();
        if (options.is("--bearing")) {
            o.settings.bearingDeg = numberParse("--bearing", options.value("--bearing"), -180, 180);
        } else if (options.is("--fov")) {
            o.settings.fovDeg = numberParse("--fov", options.value("--fov"), 1, 179);
        } else if (options.is("--rate")) {
            o.settings.rateDeg = numberParse("--rate", options.value("--rate"), 0, 100000);
        } else if (options.is("--runs")) {
            std::string runs = options.value("--runs");
            // The range check comes first, so the value fits an int when it is cast.
            o.settings.maxRuns = static_cast<int>(numberParse("--runs", runs, 1, 9999));
            // numberParse also takes forms such as "2.5" or "1e3"; the digits test refuses them,
            // so that a fraction is not silently cut off.
            if (runs.find_first_not_of("0123456789") != std::string::npos)
                usageError("--runs needs a whole number, not '" + runs + "'");
        } else if (options.is("--out")) {
            o.out = options.value("--out");
        } else if (options.is("--program")) {
            o.launch.program = options.value("--program");
        } else if (options.is("--preload")) {
            o.launch.preload = options.value("--preload");
        } else if (options.is("--timeout")) {
            o.launch.timeout = numberParse("--timeout", options.value("--timeout"), 0, 86400);
        } else {
            usageError("unknown option '" + a + "'");
        }
    }
    o.launch.args = options.programArgs();
    // The defaults apply only when no program arguments are given at all; any that are given
    // replace both words.
    if (o.launch.args.empty())
        o.launch.args = {"-o", "img1.jpg"};
    return o;
}

// What the camera sees: the ball at the column of its bearing, as much of
// it as falls in the picture, and none of it behind the camera.
cv::Mat scenePicture(double bearingDeg, double fovDeg)
{
    // Two cases show bare floor: a bearing of 90 degrees or more to either side, and a column more
    // than a whole picture width beyond an edge. A ball only slightly outside still goes to
    // ballPicture, because part of it may reach into the picture.
    double x = rehearse::columnOf(bearingDeg, fovDeg, rig::kPictureWidth);
    if (std::fabs(bearingDeg) >= 90 || x < -rig::kPictureWidth || x > 2 * rig::kPictureWidth)
        return rig::floorPicture();
    return rig::ballPicture(x);
}

// A file that cannot be opened reads as an empty string, which sightingRead then treats as a
// program that reported nothing.
std::string fileRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the program says it found: its count line, and the target's column.
struct Sighting {
    // Kept apart from `circles` so that "found none" differs from "did not say": runOnce judges
    // the second case by the geometry instead.
    bool counted = false;
    int circles = 0;
    bool located = false;
    double x = 0;
};

// Searches for the two phrases independently and takes the first occurrence of each. The number is
// read from just behind the phrase and ends at the first character that does not belong to it, so
// "Circles detected: 2" followed by a new line gives 2.
Sighting sightingRead(const std::string& console)
{
    Sighting s;
    size_t at = console.find("Circles detected: ");
    if (at != std::string::npos) {
        s.counted = true;
        s.circles = atoi(console.c_str() + at + strlen("Circles detected: "));
    }
    at = console.find("X = ");
    if (at != std::string::npos) {
        s.located = true;
        s.x = atof(console.c_str() + at + strlen("X = "));
    }
    return s;
}

// How the program ended, when it did not end well.
std::string failureOf(const rig::Ending& ending, const std::string& name)
{
    // `status` is in the form that wait() reports, so it needs the W macros. An empty result means
    // a normal exit with status 0, and runOnce tests for exactly that. Whatever did not exit is
    // taken as killed by a signal, and only there is the time limit mentioned.
    int status = ending.status;
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? "" : name + " exited with status " + std::to_string(WEXITSTATUS(status));
    int sig = WTERMSIG(status);
    return name + " was killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")" +
           (ending.timedOut ? " after the time limit" : "");
}

// Two digits at least, so that the folders sort by name up to run 99; run 100 becomes "run-100".
// oldRunsRemove recognises this pattern, so the two must change together.
std::string runDirName(int run)
{
    char name[32];
    snprintf(name, sizeof name, "run-%02d", run);
    return name;
}

// The run folders of an earlier rehearsal in the same place would mix with
// this one's.
void oldRunsRemove(const fs::path& out)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
        std::string name = entry.path().filename().string();
        // Only folders named "run-" and then nothing but digits go: "run-07" is deleted with its
        // contents, while "run-notes" or a plain file "run-1" stays. A user may keep other things
        // in the output folder.
        if (entry.is_directory() && name.rfind("run-", 0) == 0 && name.size() > 4 &&
            name.find_first_not_of("0123456789", 4) == std::string::npos)
            fs::remove_all(entry.path());
    }
}

// The paths of one run. runPrepare writes only the scene; the snapshot and the console text come
// into being when the program runs.
struct RunPlace {
    fs::path dir;
    std::string scene, snapshot, console;
};

// Creates the run's folder and draws the scene for the current bearing, which must be done before
// the program starts. A failure ends the whole rehearsal with status 1, since no later run could
// build on this one.
RunPlace runPrepare(const fs::path& out, int number, double bearingDeg, double fovDeg)
{
    RunPlace place;
    place.dir = out / runDirName(number);
    std::error_code error;
    fs::create_directories(place.dir, error);
    if (error) {
        fprintf(stderr, "circle-steer-rehearse: %s: %s\n", place.dir.c_str(), error.message().c_str());
        exit(1);
    }
    place.scene = (place.dir / "scene.png").string();
    // The same name as in the default program arguments, which give it relative to the run's
    // folder.
    place.snapshot = (place.dir / "img1.jpg").string();
    place.console = (place.dir / "program.txt").string();
    if (!cv::imwrite(place.scene, scenePicture(bearingDeg, fovDeg))) {
        fprintf(stderr, "circle-steer-rehearse: cannot write %s\n", place.scene.c_str());
        exit(1);
    }
    return place;
}

// Builds the one line printed per run from three pieces: where the ball was, what the program did,
// and the new bearing. `text` is reused as scratch space, so each piece is copied into its own
// string before the next snprintf overwrites it.
std::string runLine(const rehearse::Run& run, const Sighting& sighting, double fovDeg)
{
    char text[256];
    std::string where = "ball out of view";
    if (std::optional<double> column = rehearse::ballColumn(run.bearingBefore, fovDeg)) {
        snprintf(text, sizeof text, "ball at column %.1f", *column);
        where = text;
    }
    // A located target shows its column. "(not found)" needs an explicit count of zero; a program
    // that printed no count gets neither remark.
    if (sighting.located) {
        snprintf(text, sizeof text, " (found at %.1f)", sighting.x);
        where += text;
    } else if (sighting.counted && sighting.circles == 0) {
        where += " (not found)";
    }
    std::string what = run.turn.decision == "none" ? "no drive command" : run.turn.decision;
    // Only the two turns have a duration worth showing; other decisions appear under their own
    // name.
    if (run.turn.decision == "left" || run.turn.decision == "right") {
        snprintf(text, sizeof text, "turn %s for %.3f s", run.turn.decision.c_str(), run.turn.seconds);
        what = text;
    }
    snprintf(text, sizeof text, "run %2d: bearing %+7.2f deg, %s: %s, now %+.2f deg", run.number, run.bearingBefore,
             where.c_str(), what.c_str(), run.bearingAfter);
    std::string line = text;
    // Appended outside the fixed buffer, so a long failure text is not cut off.
    if (!run.failure.empty())
        line += " (" + run.failure + ")";
    return line;
}

// One turn of the loop: shows the program the ball at `bearingDeg`, collects the drive lines it
// sends, and works out where the ball stands afterwards. It adds one path to `snapshots`, and the
// caller adds the returned Run to its own list, so both lists keep the same order and length.
rehearse::Run runOnce(const Options& o, const rig::Line& line, const fs::path& out, int number, double bearingDeg,
                      std::vector<std::string>& snapshots)
{
    RunPlace place = runPrepare(out, number, bearingDeg, o.settings.fovDeg);
    // A copy, because the options stay the same for all runs while these three fields change.
    rig::Launch launch = o.launch;
    launch.image = place.scene;
    launch.workdir = place.dir.string();
    launch.console = place.console;
    std::vector<rehearse::Received> transcript;
    // The callback stores each line with its time; robotTurn needs those times to know how long a
    // line held.
    rig::Ending ending = rig::programRun(launch, line, [&](double seconds, const std::string& text) {
        transcript.push_back({seconds, text});
    });
    std::string name = fs::path(o.launch.program).filename().string();

    rehearse::Run run;
    run.number = number;
    run.bearingBefore = bearingDeg;
    run.turn = rehearse::robotTurn(transcript, ending.seconds, o.settings.rateDeg);
    // The bearing is measured from the robot's heading, so turning towards the ball reduces it: a
    // ball at +20 degrees after a turn of +15 is at +5.
    run.bearingAfter = bearingDeg - run.turn.degrees;
    Sighting sighting = sightingRead(fileRead(place.console));
    // A program that does not say what it found is taken to see what is
    // in view.
    run.ballSeen = sighting.counted ? sighting.circles > 0 : rehearse::inView(bearingDeg, o.settings.fovDeg);
    run.failure = failureOf(ending, name);
    // A bad exit takes precedence; silence on the drive line counts as a failure only when the
    // program itself ended well.
    if (run.failure.empty() && run.turn.decision == "none")
        run.failure = name + " sent no drive command";
    printf("%s\n", runLine(run, sighting, o.settings.fovDeg).c_str());
    // Output to a pipe or file is buffered, and without the flush the line would not show while
    // the next run goes on.
    fflush(stdout);
    snapshots.push_back(place.snapshot);
    return run;
}

// Writes the table, the chart and the contact sheet, and ends the process with status 1 if one of
// them fails.
void reportWrite(const fs::path& out, const std::vector<rehearse::Run>& runs, const std::vector<std::string>& snapshots,
                 const rehearse::Settings& settings, const std::string& verdict)
{
    std::string csv = (out / "runs.csv").string(), svg = (out / "bearing.svg").string(),
                contact = (out / "contact.png").string();
    bool ok = true;
    // The braced list is evaluated in full before the loop body starts, so all three files are
    // attempted even when the first cannot be written; the loop only reports the results.
    for (const auto& [path, written] :
         {std::pair{csv, rehearse::csvWrite(csv, runs, settings)},
          std::pair{svg, rehearse::svgWrite(svg, runs, settings, verdict)},
          std::pair{contact, rehearse::contactWrite(contact, runs, snapshots)}}) {
        if (written) {
            printf("written: %s\n", path.c_str());
        } else {
            fprintf(stderr, "circle-steer-rehearse: cannot write %s\n", path.c_str());
            ok = false;
        }
    }
    if (!ok)
        exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = optionsParse(argc, argv);
    fs::path out;
    // The folder must exist before oldRunsRemove lists it. The path is made absolute because each
    // run gets its own working folder, from which a relative path would point elsewhere.
    try {
        fs::create_directories(o.out);
        out = fs::absolute(o.out);
        oldRunsRemove(out);
    } catch (const fs::filesystem_error& e) {
        fprintf(stderr, "circle-steer-rehearse: %s: %s\n", o.out.c_str(), e.code().message().c_str());
        return 1;
    }
    // Opened once and shared by all the runs.
    rig::Line line = rig::lineOpen();
    printf("the ball at %+.1f deg, a %g deg field of view, a robot that turns %g deg/s, at most %d runs\n",
           o.settings.bearingDeg, o.settings.fovDeg, o.settings.rateDeg, o.settings.maxRuns);

    std::vector<rehearse::Run> runs;
    std::vector<std::string> snapshots;
    // The virtual robot's state: each run starts from the bearing that the run before left behind.
    double bearing = o.settings.bearingDeg;
    rehearse::Verdict verdict;
    // The loop relies on a new Verdict starting as Going, so at least one run takes place. The
    // verdict is formed anew from the whole history after each run, because holding the ball is
    // judged over several runs in a row.
    while (verdict.outcome == rehearse::Outcome::Going) {
        runs.push_back(runOnce(o, line, out, static_cast<int>(runs.size()) + 1, bearing, snapshots));
        bearing = runs.back().bearingAfter;
        verdict = rehearse::verdictOf(runs, o.settings.maxRuns, o.settings.fovDeg);
    }
    printf("%s\n", verdict.text.c_str());
    reportWrite(out, runs, snapshots, o.settings, verdict.text);
    // Only a held ball gives 0. reportWrite may already have ended the process with 1, so a
    // rehearsal whose report could not be written does not count as a success.
    return verdict.outcome == rehearse::Outcome::Held ? 0 : 1;
}
