// Runs the rig's probe client under the rig library.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/subprocess.h"

using Knobs = std::vector<std::pair<std::string, std::string>>;

inline ProcessOptions underRig(const Knobs& knobs, int timeoutSeconds = 30)
{
    ProcessOptions o;
    o.env = {{"LD_PRELOAD", RIG_PRELOAD}, {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    for (const auto& k : knobs)
        o.env.push_back(k);
    o.timeoutSeconds = timeoutSeconds;
    return o;
}

// The probe's transcript: one line per step.
inline ProcessResult probeRun(const std::vector<std::string>& steps, const Knobs& knobs = {}, int timeoutSeconds = 30)
{
    std::vector<std::string> argv = {RIG_PROBE};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return processRun(argv, underRig(knobs, timeoutSeconds));
}

// Steps that open the camera and stream from `count` memory-mapped buffers
// (all mapped, none queued yet).
inline std::vector<std::string> mmapPrologue(int count, const std::string& format = "640:480:RGBP")
{
    std::vector<std::string> steps = {"open", "sfmt:" + format, "reqbufs:mmap:" + std::to_string(count)};
    for (int i = 0; i < count; ++i)
        steps.push_back("mmap:" + std::to_string(i));
    return steps;
}

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
