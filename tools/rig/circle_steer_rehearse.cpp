// circle-steer-rehearse: runs circle-steer on the rig against a virtual
// robot that turns by the drive lines it receives, until the robot holds
// the ball in the dead band, loses it, or runs out of decisions: run after
// run, one decision each, and as one run that takes frame after frame at
// the camera's rate (-n 0), the camera's picture following the robot.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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
constexpr double kTimeoutDefault = 30;
// A camera as USB cameras are: 30 frames a second, the first one half a
// second after the stream starts, the first ten dark while the exposure
// settles; and a program that lets them pass.
constexpr double kFpsDefault = 30;
constexpr double kFirstFrameDefault = 0.5;
constexpr int kWakeDefault = 10;
constexpr int kSkipDefault = 10;
// How often the rehearsal turns the camera's picture while the robot turns.
constexpr double kTickSeconds = 0.005;
// How long the stop signal waits for the last decision's snapshot.
constexpr double kSnapshotWaitSeconds = 2.0;

const char kRunsTitle[] = "run after run";
const char kFramesTitle[] = "one run with -n 0";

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
    const rehearse::Settings defaults;
    return "Usage: circle-steer-rehearse [options] [-- program arguments]\n"
           "\n"
           "Rehearses circle-steer on a virtual robot before the robot exists. A ball\n"
           "stands at a bearing from the robot's heading; the rig's camera, mounted upside\n"
           "down as on the robot, shows it at the column of that bearing; each drive line\n"
           "the program sends turns the robot for as long as the line holds, as the virtual\n"
           "controller timed it, and the camera's picture turns with it. The program runs\n"
           "run after run (one decision each) and as one run that takes frames until it is\n"
           "stopped (-n 0), each until it has sent only stop lines for 3 decisions in a row\n"
           "(the ball is held) or --runs decisions are made.\n"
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
           "  --runs N            at most this many decisions each way (default " +
           std::to_string(defaults.maxRuns) +
           ")\n"
           "  --mode runs|frames|both  run after run, one run with -n 0, or both (default both)\n"
           "  --fps RATE          frames a second the camera makes, 0: at once (default " +
           number(kFpsDefault) +
           ")\n"
           "  --first-frame S     seconds from the stream's start to its first frame (default " +
           number(kFirstFrameDefault) +
           ")\n"
           "  --wake K            the camera's first K frames are dark, ramping to the\n"
           "                      picture (default " +
           std::to_string(kWakeDefault) +
           ")\n"
           "  --skip N            the program skips N frames first, -s N (default " +
           std::to_string(kSkipDefault) +
           ")\n"
           "  --out DIR           where the files go, with a folder for each run\n"
           "                      (replaced) (default: " +
           kOutDefault +
           ")\n"
           "  --program PATH      program to run (default: this build's circle-steer)\n"
           "  --preload PATH      LD_PRELOAD list with the rig library (default: this build's)\n"
           "  --timeout SECONDS   kill a run's program after this long (default " +
           number(kTimeoutDefault) +
           ")\n"
           "  -h, --help          this text\n"
           "\n"
           "Program arguments default to -o img1.jpg; -s N (and -n 0) go before them.\n"
           "Prints one line per decision and each way's verdict: held after N runs (or\n"
           "decisions), with the time the robot settled; not held, and why; lost: the\n"
           "ball left the field of view; or failed, when the program failed or sent no\n"
           "drive command; then which way settled sooner. Exit status 0 when the ball is\n"
           "held every way rehearsed, 1 otherwise, 2 for a command line it cannot use.\n";
}

struct Options {
    rehearse::Settings settings;
    std::string out = kOutDefault;
    rig::Launch launch;
    bool runs = true, frames = true;
    double fps = kFpsDefault;
    double firstFrame = kFirstFrameDefault;
    int wake = kWakeDefault;
    int skip = kSkipDefault;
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

int countParse(const std::string& name, const std::string& text, int low, int high)
{
    int value = static_cast<int>(numberParse(name, text, low, high));
    if (text.find_first_not_of("0123456789") != std::string::npos)
        usageError(name + " needs a whole number, not '" + text + "'");
    return value;
}

// What the camera and the program do at the start, in words.
std::string cameraText(const Options& o)
{
    std::string text = "a camera at " + (o.fps > 0 ? number(o.fps) + " frames a second" : std::string("no set rate")) +
                       ", its first frame " + number(o.firstFrame) + " s after the stream starts";
    if (o.wake > 0)
        text += ", its first " + std::to_string(o.wake) + " frames dark";
    return text + "; the program skips " + std::to_string(o.skip) + " (-s " + std::to_string(o.skip) + ")";
}

Options optionsParse(int argc, char** argv)
{
    Options o;
    o.launch.timeout = kTimeoutDefault;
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
            o.settings.maxRuns = countParse("--runs", options.value("--runs"), 1, 9999);
        } else if (options.is("--mode")) {
            std::string mode = options.value("--mode");
            if (mode != "runs" && mode != "frames" && mode != "both")
                usageError("--mode needs runs, frames or both, not '" + mode + "'");
            o.runs = mode != "frames";
            o.frames = mode != "runs";
        } else if (options.is("--fps")) {
            o.fps = numberParse("--fps", options.value("--fps"), 0, 1000);
        } else if (options.is("--first-frame")) {
            o.firstFrame = numberParse("--first-frame", options.value("--first-frame"), 0, 60);
        } else if (options.is("--wake")) {
            o.wake = countParse("--wake", options.value("--wake"), 0, 100000);
        } else if (options.is("--skip")) {
            o.skip = countParse("--skip", options.value("--skip"), 0, 100000);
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
    if (o.launch.args.empty())
        o.launch.args = {"-o", "img1.jpg"};
    if (o.skip > 0)
        o.launch.args.insert(o.launch.args.begin(), {"-s", std::to_string(o.skip)});
    // The camera as the rig makes it, its picture read again for every frame.
    if (o.fps > 0)
        o.launch.knobs.push_back({"RIG_FPS", number(o.fps)});
    if (o.firstFrame > 0)
        o.launch.knobs.push_back({"RIG_FIRST_FRAME", std::to_string(std::lround(o.firstFrame * 1000))});
    if (o.wake > 0)
        o.launch.knobs.push_back({"RIG_EXPOSURE", "dark:" + std::to_string(o.wake)});
    o.launch.knobs.push_back({"RIG_IMAGE_LIVE", "1"});
    o.settings.camera = cameraText(o);
    return o;
}

// A file that cannot be opened reads as an empty string, which sightingRead then treats as a
// program that reported nothing.
std::string fileRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// The rig's picture, which follows the robot: each new bearing is drawn in
// a file of its own and renamed over the one the camera reads, so that a
// frame never gets half a picture.
class LiveScene {
public:
    LiveScene(const fs::path& dir, double fovDeg)
        : path_((dir / "camera.ppm").string()), next_((dir / "camera.next.ppm").string()), fovDeg_(fovDeg)
    {
    }
    const std::string& path() const { return path_; }
    // Less than this moves the ball by under a sixteenth of a pixel, the
    // finest step the picture draws.
    void show(double bearingDeg)
    {
        if (shown_ && std::fabs(*shown_ - bearingDeg) < 0.005)
            return;
        if (!cv::imwrite(next_, scenePicture(bearingDeg, fovDeg_)) || rename(next_.c_str(), path_.c_str()) != 0) {
            fprintf(stderr, "circle-steer-rehearse: cannot write %s\n", path_.c_str());
            exit(1);
        }
        shown_ = bearingDeg;
    }

private:
    std::string path_, next_;
    double fovDeg_;
    std::optional<double> shown_;
};

// What the program says it found for its `frame`-th handled frame (from 1):
// its count line, and the target's column.
struct Sighting {
    // Kept apart from `circles` so that "found none" differs from "did not say": runOnce judges
    // the second case by the geometry instead.
    bool counted = false;
    int circles = 0;
    bool located = false;
    double x = 0;
};

Sighting sightingRead(const std::string& console, int frame = 1)
{
    const std::string count = "Circles detected: ";
    Sighting s;
    size_t at = std::string::npos;
    for (int i = 0; i < frame; ++i) {
        at = console.find(count, at == std::string::npos ? 0 : at + count.size());
        if (at == std::string::npos)
            return s;
    }
    s.counted = true;
    s.circles = atoi(console.c_str() + at + count.size());
    size_t next = console.find(count, at + count.size());
    size_t x = console.find("X = ", at);
    if (x != std::string::npos && x < next) {
        s.located = true;
        s.x = atof(console.c_str() + x + strlen("X = "));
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
        bool runDir = name.rfind("run-", 0) == 0 && name.size() > 4 &&
                      name.find_first_not_of("0123456789", 4) == std::string::npos;
        if (entry.is_directory() && (runDir || name == "frames"))
            fs::remove_all(entry.path());
    }
}

// A program's folder: the picture at its start, the live one, its console.
struct RunPlace {
    fs::path dir;
    std::string scene, snapshot, console;
};

RunPlace runPrepare(const fs::path& dir, double bearingDeg, double fovDeg)
{
    RunPlace place;
    place.dir = dir;
    std::error_code error;
    fs::create_directories(place.dir, error);
    if (error) {
        fprintf(stderr, "circle-steer-rehearse: %s: %s\n", place.dir.c_str(), error.message().c_str());
        exit(1);
    }
    place.scene = (place.dir / "scene.png").string();
    place.snapshot = (place.dir / "img1.jpg").string();
    place.console = (place.dir / "program.txt").string();
    if (!cv::imwrite(place.scene, scenePicture(bearingDeg, fovDeg))) {
        fprintf(stderr, "circle-steer-rehearse: cannot write %s\n", place.scene.c_str());
        exit(1);
    }
    return place;
}

std::string runLine(const char* unit, const rehearse::Run& run, const Sighting& sighting, double fovDeg)
{
    char text[320];
    std::string where = "ball out of view";
    if (std::optional<double> column = rehearse::ballColumn(run.bearingBefore, fovDeg)) {
        snprintf(text, sizeof text, "ball at column %.1f", *column);
        where = text;
    }
    if (sighting.located) {
        snprintf(text, sizeof text, " (found at %.1f)", sighting.x);
        where += text;
    } else if (sighting.counted && sighting.circles == 0) {
        where += " (not found)";
    }
    std::string what = run.turn.decision == "none" ? "no drive command" : run.turn.decision;
    if (run.turn.decision == "left" || run.turn.decision == "right") {
        snprintf(text, sizeof text, "turn %s for %.3f s", run.turn.decision.c_str(), run.turn.seconds);
        what = text;
    }
    snprintf(text, sizeof text, "%s %2d at %6.3f s: bearing %+7.2f deg, %s: %s, now %+.2f deg", unit, run.number,
             run.seconds, run.bearingBefore, where.c_str(), what.c_str(), run.bearingAfter);
    std::string line = text;
    if (!run.failure.empty())
        line += " (" + run.failure + ")";
    return line;
}

std::string programName(const Options& o)
{
    return fs::path(o.launch.program).filename().string();
}

// A decision ends with its stop line: a drive line that turns nothing.
bool decisionEnds(const std::string& line)
{
    int first, second;
    return rig::driveParse(line, first, second) && first == second;
}

// The robot over one program run: where it faced when the program started,
// and the drive lines since.
struct Robot {
    double startDeg = 0;
    double rateDeg = 0;
    std::vector<rehearse::Received> lines;
    double bearingAt(double seconds) const { return startDeg - rehearse::robotTurn(lines, seconds, rateDeg).degrees; }
};

rig::Launch launchFor(const Options& o, const RunPlace& place, const LiveScene& scene)
{
    rig::Launch launch = o.launch;
    launch.image = scene.path();
    launch.workdir = place.dir.string();
    launch.console = place.console;
    return launch;
}

// One run of the program for one decision, `startSeconds` after the first.
rehearse::Run runOnce(const Options& o, const rig::Line& line, const fs::path& out, int number, double bearingDeg,
                      double startSeconds, std::vector<std::string>& snapshots)
{
    RunPlace place = runPrepare(out / runDirName(number), bearingDeg, o.settings.fovDeg);
    LiveScene scene(place.dir, o.settings.fovDeg);
    scene.show(bearingDeg);
    Robot robot{bearingDeg, o.settings.rateDeg, {}};
    rig::Ending ending = rig::programRun(
        launchFor(o, place, scene), line,
        [&](double seconds, const std::string& text) {
            robot.lines.push_back({seconds, text});
            scene.show(robot.bearingAt(seconds));
        },
        [&](double seconds, int) { scene.show(robot.bearingAt(seconds)); }, kTickSeconds);

    rehearse::Run run;
    run.number = number;
    run.seconds = startSeconds + ending.seconds;
    for (const rehearse::Received& r : robot.lines) {
        int first, second;
        if (rig::driveParse(r.line, first, second)) {
            run.seconds = startSeconds + r.seconds;
            break;
        }
    }
    run.bearingBefore = bearingDeg;
    run.turn = rehearse::robotTurn(robot.lines, ending.seconds, o.settings.rateDeg);
    run.bearingAfter = bearingDeg - run.turn.degrees;
    Sighting sighting = sightingRead(fileRead(place.console));
    // A program that does not say what it found is taken to see what is
    // in view.
    run.ballSeen = sighting.counted ? sighting.circles > 0 : rehearse::inView(bearingDeg, o.settings.fovDeg);
    run.failure = failureOf(ending, programName(o));
    if (run.failure.empty() && run.turn.decision == "none")
        run.failure = programName(o) + " sent no drive command";
    printf("%s\n", runLine("run", run, sighting, o.settings.fovDeg).c_str());
    fflush(stdout);
    snapshots.push_back(place.snapshot);
    return run;
}

void verdictPrint(const char* title, rehearse::Series& series, const rehearse::Verdict& verdict)
{
    series.title = title;
    series.verdict = verdict.text;
    if (verdict.outcome == rehearse::Outcome::Held) {
        char text[64];
        snprintf(text, sizeof text, ", settled at %.2f s", rehearse::settledSeconds(series.runs));
        series.verdict += text;
    }
    printf("%s: %s\n", title, series.verdict.c_str());
    fflush(stdout);
}

rehearse::Series runsRehearse(const Options& o, const rig::Line& line, const fs::path& out,
                              std::vector<std::string>& snapshots, rehearse::Verdict& verdict)
{
    printf("\n%s:\n", kRunsTitle);
    rehearse::Series series;
    const double start = rig::monotonicNow();
    double bearing = o.settings.bearingDeg;
    while (verdict.outcome == rehearse::Outcome::Going) {
        series.runs.push_back(runOnce(o, line, out, static_cast<int>(series.runs.size()) + 1, bearing,
                                      rig::monotonicNow() - start, snapshots));
        bearing = series.runs.back().bearingAfter;
        verdict = rehearse::verdictOf(series.runs, o.settings.maxRuns, o.settings.fovDeg);
    }
    series.endSeconds = rig::monotonicNow() - start;
    verdictPrint(kRunsTitle, series, verdict);
    return series;
}

// The program replaces img1.jpg for every frame it handles (a new file
// renamed over it): the k-th file seen is the snapshot of decision k,
// whenever its stop line reaches the controller. It is looked for more
// often than frames come.
class SnapshotKeeper {
public:
    explicit SnapshotKeeper(const fs::path& dir) : dir_(dir) {}
    void look()
    {
        struct stat st;
        if (stat((dir_ / "img1.jpg").c_str(), &st) != 0)
            return;
        const Stamp stamp{st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_size};
        if (stamp == last_)
            return;
        last_ = stamp;
        ++seen_;
        std::error_code ignored;
        fs::copy_file(dir_ / "img1.jpg", dir_ / name(seen_), fs::copy_options::overwrite_existing, ignored);
    }
    // How many snapshots have been seen so far.
    size_t seen() const { return seen_; }
    // Each decision's snapshot, empty for one whose file never came.
    std::vector<std::string> files(size_t decisions) const
    {
        std::vector<std::string> paths;
        for (size_t i = 1; i <= decisions; ++i) {
            fs::path path = dir_ / name(i);
            paths.push_back(fs::exists(path) ? path.string() : "");
        }
        return paths;
    }

private:
    struct Stamp {
        ino_t inode = 0;
        time_t changed = 0;
        long changedNs = 0;
        off_t size = -1;
        bool operator==(const Stamp& o) const
        {
            return inode == o.inode && changed == o.changed && changedNs == o.changedNs && size == o.size;
        }
    };
    static std::string name(size_t decision)
    {
        char text[48];
        snprintf(text, sizeof text, "decision-%02zu.jpg", decision);
        return text;
    }
    fs::path dir_;
    Stamp last_;
    size_t seen_ = 0;
};

// The drive line the program sent last, empty for none.
std::string lastDriveLine(const std::vector<rehearse::Received>& lines)
{
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        int first, second;
        if (rig::driveParse(it->line, first, second))
            return it->line;
    }
    return "";
}

// One run with -n 0: each stop line ends a decision, judged as it comes;
// once the verdict is in, the program gets its stop signal.
rehearse::Series framesRehearse(const Options& o, const rig::Line& line, const fs::path& out,
                                std::vector<std::string>& snapshots, rehearse::Verdict& verdict)
{
    Options frames = o;
    frames.launch.args.insert(frames.launch.args.begin(), {"-n", "0"});
    printf("\n%s:\n", kFramesTitle);
    RunPlace place = runPrepare(out / "frames", o.settings.bearingDeg, o.settings.fovDeg);
    LiveScene scene(place.dir, o.settings.fovDeg);
    scene.show(o.settings.bearingDeg);
    SnapshotKeeper keeper(place.dir);
    Robot robot{o.settings.bearingDeg, o.settings.rateDeg, {}};
    rehearse::Series series;
    size_t decisionFrom = 0;  // the current decision's first line
    bool stopped = false;     // the stop signal went out
    double verdictAt = -1;    // when the verdict came in
    auto decided = [&](double seconds) {
        std::vector<rehearse::Received> lines(robot.lines.begin() + static_cast<long>(decisionFrom), robot.lines.end());
        decisionFrom = robot.lines.size();
        rehearse::Run run;
        run.number = static_cast<int>(series.runs.size()) + 1;
        run.seconds = lines.front().seconds;
        run.bearingBefore = series.runs.empty() ? o.settings.bearingDeg : series.runs.back().bearingAfter;
        run.turn = rehearse::robotTurn(lines, seconds, o.settings.rateDeg);
        run.bearingAfter = run.bearingBefore - run.turn.degrees;
        Sighting sighting = sightingRead(fileRead(place.console), run.number);
        run.ballSeen =
            sighting.counted ? sighting.circles > 0 : rehearse::inView(run.bearingBefore, o.settings.fovDeg);
        printf("%s\n", runLine("decision", run, sighting, o.settings.fovDeg).c_str());
        fflush(stdout);
        series.runs.push_back(run);
        verdict = rehearse::verdictOf(series.runs, o.settings.maxRuns, o.settings.fovDeg, "decision");
    };
    rig::Ending ending = rig::programRun(
        launchFor(frames, place, scene), line,
        [&](double seconds, const std::string& text) {
            robot.lines.push_back({seconds, text});
            scene.show(robot.bearingAt(seconds));
            if (verdictAt < 0 && decisionEnds(text)) {
                decided(seconds);
                if (verdict.outcome != rehearse::Outcome::Going)
                    verdictAt = seconds;
            }
        },
        [&](double seconds, int pid) {
            scene.show(robot.bearingAt(seconds));
            keeper.look();
            // The last decision's snapshot is written after its stop line:
            // the signal waits for it, a while at most.
            const bool snapshotsIn = keeper.seen() >= series.runs.size();
            if (verdictAt >= 0 && !stopped && (snapshotsIn || seconds - verdictAt > kSnapshotWaitSeconds)) {
                kill(pid, SIGTERM);
                stopped = true;
            }
        },
        kTickSeconds);
    keeper.look();
    series.endSeconds = ending.seconds;

    // A run that ended before it was stopped failed, whatever its status;
    // one that was stopped must leave the robot stopped.
    std::string failure;
    const bool endedBySignal = WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGTERM;
    if (!stopped || ending.timedOut) {
        failure = failureOf(ending, programName(o));
        if (failure.empty())
            failure = programName(o) + " ended before it was stopped";
    } else if (!endedBySignal && !WIFEXITED(ending.status)) {
        failure = failureOf(ending, programName(o));
    } else if (!decisionEnds(lastDriveLine(robot.lines))) {
        failure = programName(o) + " did not send the stop line last";
    }
    if (!failure.empty()) {
        rehearse::Run run;
        run.number = static_cast<int>(series.runs.size()) + 1;
        run.seconds = ending.seconds;
        run.bearingBefore = run.bearingAfter = robot.bearingAt(ending.seconds);
        run.failure = failure;
        series.runs.push_back(run);
        printf("%s\n", runLine("decision", run, Sighting(), o.settings.fovDeg).c_str());
        verdict = rehearse::verdictOf(series.runs, o.settings.maxRuns, o.settings.fovDeg, "decision");
    }
    verdictPrint(kFramesTitle, series, verdict);
    snapshots = keeper.files(series.runs.size());
    return series;
}

// Which way settled sooner, when both held the ball.
std::string soonerText(const std::vector<rehearse::Series>& series, const std::vector<rehearse::Verdict>& verdicts)
{
    std::vector<size_t> held;
    for (size_t i = 0; i < verdicts.size(); ++i)
        if (verdicts[i].outcome == rehearse::Outcome::Held)
            held.push_back(i);
    if (held.empty())
        return "neither way held the ball";
    if (held.size() == 1)
        return "only " + series[held[0]].title + " held the ball";
    double a = rehearse::settledSeconds(series[0].runs), b = rehearse::settledSeconds(series[1].runs);
    char text[200];
    if (std::fabs(a - b) < 0.005)
        snprintf(text, sizeof text, "both settled at %.2f s", a);
    else
        snprintf(text, sizeof text, "settles sooner: %s, at %.2f s against %.2f s", series[a < b ? 0 : 1].title.c_str(),
                 std::min(a, b), std::max(a, b));
    return text;
}

bool fileReport(const std::string& path, bool written)
{
    if (written)
        printf("written: %s\n", path.c_str());
    else
        fprintf(stderr, "circle-steer-rehearse: cannot write %s\n", path.c_str());
    return written;
}

void reportWrite(const fs::path& out, const Options& o, const std::vector<rehearse::Series>& series,
                 const std::vector<std::string>& runSnapshots, const std::vector<std::string>& frameSnapshots)
{
    bool ok = true;
    for (const rehearse::Series& one : series) {
        const bool runs = one.title == kRunsTitle;
        const std::string csv = (out / (runs ? "runs.csv" : "frames.csv")).string();
        ok = fileReport(csv, rehearse::csvWrite(csv, one.runs, o.settings)) && ok;
    }
    const std::string svg = (out / "bearing.svg").string();
    ok = fileReport(svg, rehearse::svgWrite(svg, series, o.settings)) && ok;
    for (const rehearse::Series& one : series) {
        const bool runs = one.title == kRunsTitle;
        const std::string contact = (out / (runs ? "contact.png" : "contact-frames.png")).string();
        ok = fileReport(contact, rehearse::contactWrite(contact, one.runs, runs ? runSnapshots : frameSnapshots,
                                                                     runs ? "run" : "decision")) && ok;
    }
    if (!ok)
        exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = optionsParse(argc, argv);
    fs::path out;
    try {
        fs::create_directories(o.out);
        out = fs::absolute(o.out);
        oldRunsRemove(out);
    } catch (const fs::filesystem_error& e) {
        fprintf(stderr, "circle-steer-rehearse: %s: %s\n", o.out.c_str(), e.code().message().c_str());
        return 1;
    }
    rig::Line line = rig::lineOpen();
    printf("the ball at %+.1f deg, a %g deg field of view, a robot that turns %g deg/s, "
           "at most %d decisions each way\n",
           o.settings.bearingDeg, o.settings.fovDeg, o.settings.rateDeg, o.settings.maxRuns);
    printf("%s\n", o.settings.camera.c_str());

    std::vector<rehearse::Series> series;
    std::vector<rehearse::Verdict> verdicts;
    std::vector<std::string> runSnapshots, frameSnapshots;
    if (o.runs) {
        verdicts.emplace_back();
        series.push_back(runsRehearse(o, line, out, runSnapshots, verdicts.back()));
    }
    if (o.frames) {
        verdicts.emplace_back();
        series.push_back(framesRehearse(o, line, out, frameSnapshots, verdicts.back()));
    }
    printf("\n");
    if (series.size() == 2)
        printf("%s\n", soonerText(series, verdicts).c_str());
    reportWrite(out, o, series, runSnapshots, frameSnapshots);
    bool held = true;
    for (const rehearse::Verdict& v : verdicts)
        held = held && v.outcome == rehearse::Outcome::Held;
    return held ? 0 : 1;
}
