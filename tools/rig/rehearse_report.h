// What a rehearsal leaves behind: the table of its runs, the plot of the
// bearing over the runs, and the contact sheet of the program's snapshots.
#pragma once

#include <string>
#include <vector>

#include "rehearse_model.h"

namespace rehearse {

struct Settings {
    double fovDeg = 60;
    double rateDeg = 90;
    double bearingDeg = 25;
    int maxRuns = 30;
    std::string camera;  // what the camera and the program do at the start, for the picture's header
};

// One way of running the program, its decisions and how it went.
struct Series {
    std::string title;        // "run after run", "one run with -n 0"
    std::vector<Run> runs;
    std::string verdict;
    double endSeconds = 0;    // when its last program ended, since it started
};

// Each returns false when the file cannot be written.
bool csvWrite(const std::string& path, const std::vector<Run>& runs, const Settings& settings);
// One panel for each series, over a common time axis.
bool svgWrite(const std::string& path, const std::vector<Series>& series, const Settings& settings);
// `snapshots`: each run's img1.jpg, in the order of `runs`; a run without
// one shows as an empty tile. `unit` names a run under its tile.
bool contactWrite(const std::string& path, const std::vector<Run>& runs, const std::vector<std::string>& snapshots,
                  const std::string& unit = "run");

}  // namespace rehearse
