// One run of a program on the rig: the pseudo-terminal that stands in for
// the drive controller's line, the program under the rig library, and every
// line that arrives on the controller's side while it runs.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rig {

double monotonicNow();

// The controller's end of the line, raw, and the program's end kept open
// so the controller never sees a hang-up between the program's opens.
struct Line {
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

// Exits with status 2 when there is no pseudo-terminal to be had.
Line lineOpen();

// This build's circle-steer, else circle-steer on PATH.
std::string defaultProgram();
// This build's rig library, after the sanitizer runtime in a sanitizer
// build.
std::string defaultPreload();

struct Launch {
    std::string image;                                       // RIG_IMAGE; empty: the rig's grey
    std::string program = defaultProgram();
    std::string preload = defaultPreload();                  // the LD_PRELOAD list with the rig
    std::vector<std::pair<std::string, std::string>> knobs;  // more RIG_* settings
    double timeout = 0;                                      // seconds, then SIGKILL; 0: never
    std::vector<std::string> args;
    std::string workdir;                                     // empty: this one
    std::string console;                                     // file for the program's output; empty: ours
};

struct Ending {
    int status = 0;         // as waitpid gives it
    bool timedOut = false;  // killed at the time limit
    double seconds = 0;     // from the start until the end was seen
};

// A drive command line as it arrived, with its time since the program
// started.
using LineReceived = std::function<void(double seconds, const std::string& line)>;

// Called about every `tickSeconds` while the program runs, with the time
// since it started and its process id (to signal it).
using Tick = std::function<void(double seconds, int pid)>;

// Runs the program to its end. Every complete line goes to `received` as it
// arrives, and what is left without a line end when the program has ended.
Ending programRun(const Launch& launch, const Line& line, const LineReceived& received);
Ending programRun(const Launch& launch, const Line& line, const LineReceived& received, const Tick& tick,
                  double tickSeconds);

// The two drive values of a drive command line, written exactly as the
// program formats them ("D,%d,%d" and CR LF); false for any other line.
bool driveParse(const std::string& line, int& first, int& second);

// What a drive command line asks of the drive: "turn left", "turn right",
// "stop" or "unknown command".
std::string commandMeaning(const std::string& line);

}  // namespace rig
