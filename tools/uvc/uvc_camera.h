// A USB Video Class 1.0 camera as the host sees it: its descriptors, its
// answers to control transfers and the bulk payloads of its video stream.
// It offers uncompressed YUYV at 640 x 480 and 320 x 240 and shows a
// 640 x 480 YUYV picture (scaled down for the small frame). By default
// each stream's frames start at once and show the picture from the first;
// a Wakeup makes it start as a real camera does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace uvc {

// The payload size the camera negotiates: 32 high-speed bulk packets, what
// uvcvideo submits in one transfer.
constexpr uint32_t kMaxPayload = 16384;
constexpr uint8_t kStreamEndpoint = 0x81;
// Size of the streaming probe and commit controls in UVC 1.0.
constexpr size_t kStreamControlSize = 26;
// The 2-byte header of every payload.
constexpr size_t kPayloadHeaderSize = 2;
constexpr uint8_t kHeaderFid = 0x01;
constexpr uint8_t kHeaderEof = 0x02;
constexpr uint8_t kHeaderPts = 0x04;
constexpr uint8_t kHeaderScr = 0x08;
constexpr uint8_t kHeaderError = 0x40;
constexpr uint8_t kHeaderEoh = 0x80;

struct FrameSize {
    uint16_t width;
    uint16_t height;
};
// By frame index minus one.
extern const FrameSize kFrameSizes[2];
constexpr uint32_t kFrameInterval = 333333;  // 100 ns units: 30 frames a second
// The device clock of the PTS and SCR fields, as the control interface's
// header states it.
constexpr uint32_t kClockFrequency = 48000000;
// The header with PTS and SCR: 2 bytes, the 4-byte PTS, the 6-byte SCR.
constexpr size_t kPayloadHeaderClockSize = 12;

using Clock = std::chrono::steady_clock;

// How a stream starts, as a real camera's does: its first frame some time
// after the commit, then frames whose exposure ramps up from a dark picture
// to the picture itself while the camera settles, and payload headers that
// carry the frame's capture time (PTS) and the camera's clock (SCR).
struct Wakeup {
    std::chrono::milliseconds delay{0};  // from the commit to the first frame
    uint32_t settleFrames = 0;           // whole frames after the first, ramping
    bool clock = false;                  // PTS and SCR in every header
};

// The exposure of frame NUMBER of a stream (1: the damaged first one), from
// 0 (black) to 1 (the picture): frames 2 to settleFrames + 1 ramp up,
// doubling from frame to frame to half the picture's, as an automatic
// exposure closes in; the first one is as dark as the ramp's start.
double exposureOf(const Wakeup& wakeup, uint32_t number);

// FRAME with its exposure set to EXPOSURE: each luma's height above black
// and each colour's distance from grey scaled by it.
std::vector<uint8_t> exposureApply(const std::vector<uint8_t>& frame, double exposure);

// Parses a uvc-camera option (--wake-ms=N, --settle=N, --clock) into
// WAKEUP; false for any other argument or a value that is no count.
bool wakeupOption(const char* argument, Wakeup& wakeup);

// Reads the leading options of both camera programs (-v and the wake-up
// ones) into VERBOSE and WAKEUP; returns the index of the first argument
// that is none of them.
int cameraOptionsRead(int argc, char** argv, bool& verbose, Wakeup& wakeup);

struct Setup {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};
Setup setupParse(const uint8_t bytes[8]);

std::vector<uint8_t> deviceDescriptor();
std::vector<uint8_t> configurationDescriptor();
// String descriptor INDEX (0: the language list); empty when there is none.
std::vector<uint8_t> stringDescriptor(uint8_t index);

struct Camera {
    Wakeup wakeup;
    uint8_t frameIndex = 1;            // of the probe and commit controls
    bool streaming = false;            // committed, not halted since
    uint32_t framesStarted = 0;        // in this stream
    uint32_t frameOffset = 0;          // bytes of the current frame sent
    bool frameActive = false;
    uint8_t fid = 0;
    uint8_t errorCode = 0;             // of the last control request
    std::vector<uint8_t> picture;      // 640 x 480 YUYV, or empty
    std::vector<uint8_t> settled;      // the picture at this frame size
    std::vector<uint8_t> frame;        // the current frame's pixels
    std::string picturePath;           // read again at each commit
    Clock::time_point epoch = Clock::now();  // zero of the device clock
    Clock::time_point nextFrame = Clock::now();  // when the next frame is due
    Clock::time_point frameDue = Clock::now();  // of the current frame: its PTS
};

struct ControlResult {
    bool stall = false;
    std::vector<uint8_t> data;         // what an IN transfer returns
};

// One control transfer; DATA is what an OUT transfer brought.
ControlResult controlHandle(Camera& camera, const Setup& setup, const std::vector<uint8_t>& data);

// The frame at FRAME-INDEX from the camera's picture (a dark ground
// without one): the picture itself at 640 x 480, every other pixel pair and
// row at 320 x 240.
std::vector<uint8_t> frameRender(const std::vector<uint8_t>& picture, uint8_t frameIndex);
uint32_t frameBytes(uint8_t frameIndex);

// The next payload for a bulk transfer of up to CAPACITY bytes, sent at
// NOW. Each stream's first frame is a damaged one: every payload carries
// the error bit and it ends after half its rows, as a link drop-out would
// leave it. Sets FRAME-ENDED when the payload closes a frame.
std::vector<uint8_t> payloadNext(Camera& camera, uint32_t capacity, bool& frameEnded,
                                 Clock::time_point now = Clock::now());

// The device clock at TIME: ticks of kClockFrequency since the camera's
// epoch, in the 32 bits that PTS and SCR carry.
uint32_t deviceClock(const Camera& camera, Clock::time_point time);

// The probe and commit control: format 1, the frame and its sizes.
std::vector<uint8_t> streamControl(uint8_t frameIndex);

}  // namespace uvc
