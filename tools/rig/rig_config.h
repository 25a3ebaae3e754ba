// What the caller chose for the emulated camera: paths, driver quirks and
// faults, all read from RIG_* environment variables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rig_frames.h"

namespace rig {

struct Fault {
    std::string call;    // request or function name, e.g. "VIDIOC_DQBUF", "select"
    int error = 0;
    long remaining = -1; // calls still to fail; -1: every call
};

struct Delay {
    std::string call;    // a name of kFaultCalls
    long milliseconds = 0;
};

// The frames a damage knob hits, counted from the first frame the device
// delivers (0): the first `frames` of them, or every one (-1).
struct FrameSpan {
    long frames = 0;
    bool covers(uint64_t frame) const { return frames < 0 || frame < static_cast<uint64_t>(frames); }
};

// Frames the driver flags with V4L2_BUF_FLAG_ERROR, with a band of garbled rows.
struct Flagged {
    FrameSpan span;
    BandPlace place = BandPlace::Middle;
    uint32_t percent = 0;
};

// A byte count, or a share of the frame.
struct ByteCount {
    uint64_t amount = 0;
    bool percent = false;
    uint64_t of(uint64_t frameBytes) const { return percent ? frameBytes * amount / 100 : amount; }
};

// Streaming buffers filled only partly, or reads that come back short.
struct Partial {
    FrameSpan span;
    ByteCount bytes;
};

struct Config {
    std::string image;
    uint32_t caps = 0;        // device_caps: the node's own, which it behaves by
    uint32_t unionCaps = 0;   // capabilities: those of every node of the device
    bool noCrop = false;
    bool forceSize = false;
    uint32_t width = 0, height = 0;
    bool forceFormat = false;
    uint32_t format = 0;
    // The formats VIDIOC_ENUM_FMT lists, in its order; S_FMT grants one of
    // them, the first for a format not listed.
    std::vector<uint32_t> formats;
    // The node ends a media pipeline whose source streams this field:
    // S_FMT keeps the field asked for, STREAMON fails with EPIPE unless the
    // node's format matches the source's.
    bool pipeline = false;
    uint32_t pipelineField = 0;
    // Wider than the 32-bit values they hold, on 32-bit builds too.
    int64_t bytesPerLine = -1;   // -1: the correct value
    int64_t sizeImage = -1;
    int64_t buffers = -1;        // -1: as requested
    unsigned timeouts = 0;
    bool badIndex = false;
    enum class BadUserptr { Off, Address, Length } badUserptr = BadUserptr::Off;
    Flagged flagged;
    Partial partial;
    Partial shortRead;
    // Frames a second the camera makes once streaming (read: once open);
    // 0: a frame is ready whenever a buffer is queued.
    double fps = 0;
    std::string logPath;
    std::vector<Fault> faults;
    std::vector<Delay> delays;
};

// Paths are read on their own: they are needed for every open() and stat()
// the process makes, long before the camera is touched.
struct Paths {
    std::string device;
    std::string serial;
    std::string serialTarget;  // empty: no redirection
};

const Paths& paths();

// Parses the knobs on first use; a value that does not parse ends the
// process with a "rig_v4l2: ..." line and status 2.
Config& config();

// The errno to fail this call with, consuming one of its counted failures,
// or 0 when the call is to behave. Holds the call for its RIG_DELAY first.
int faultTake(const char* call);

// Name of an errno value, "E123" style for one without a name.
std::string errnoName(int e);

[[noreturn]] void fatal(const std::string& message);

}  // namespace rig
