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
};

// Each returns false when the file cannot be written.
bool csvWrite(const std::string& path, const std::vector<Run>& runs, const Settings& settings);
bool svgWrite(const std::string& path, const std::vector<Run>& runs, const Settings& settings,
              const std::string& verdict);
// `snapshots`: each run's img1.jpg, in the order of `runs`; a run without
// one shows as an empty tile.
bool contactWrite(const std::string& path, const std::vector<Run>& runs, const std::vector<std::string>& snapshots);

}  // namespace rehearse
