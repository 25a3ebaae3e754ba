#include "tools/uvc/uvc_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace uvc {

const FrameSize kFrameSizes[2] = {{640, 480}, {320, 240}};

namespace {

constexpr uint16_t kVendor = 0x1209;   // pid.codes
constexpr uint16_t kProduct = 0x0001;  // its test product
const char* const kStrings[] = {"circle-steer", "circle-steer test camera"};

constexpr uint8_t kVideoControlInterface = 0;
constexpr uint8_t kVideoStreamingInterface = 1;

// Standard requests.
constexpr uint8_t kGetStatus = 0x00, kClearFeature = 0x01, kGetDescriptor = 0x06,
                  kGetConfiguration = 0x08, kSetConfiguration = 0x09, kGetInterface = 0x0A,
                  kSetInterface = 0x0B;
// Class requests and the streaming interface's controls.
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetLen = 0x85,
                  kGetInfo = 0x86, kGetDef = 0x87;
constexpr uint8_t kProbeControl = 1, kCommitControl = 2;
constexpr uint8_t kRequestErrorCodeControl = 2;
// Request error codes.
constexpr uint8_t kErrorNone = 0, kErrorInvalidControl = 6, kErrorInvalidRequest = 7;

void put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void lengthSet16(std::vector<uint8_t>& bytes, size_t at, size_t length)
{
    bytes[at] = length & 0xFF;
    bytes[at + 1] = (length >> 8) & 0xFF;
}

// The video control interface: a camera terminal without controls wired to
// the streaming interface's output terminal.
std::vector<uint8_t> videoControlDescriptors()
{
    std::vector<uint8_t> d = {9, 4, kVideoControlInterface, 0, 0, 0x0E, 0x01, 0x00, 0};
    const size_t header = d.size();
    d.insert(d.end(), {13, 0x24, 0x01});  // VC_HEADER
    put16(d, 0x0100);                     // bcdUVC
    put16(d, 0);                          // wTotalLength, below
    put32(d, kClockFrequency);            // dwClockFrequency
    d.insert(d.end(), {1, kVideoStreamingInterface});
    d.insert(d.end(), {18, 0x24, 0x02, 1});  // VC_INPUT_TERMINAL, ID 1
    put16(d, 0x0201);                        // ITT_CAMERA
    d.insert(d.end(), {0, 0});               // bAssocTerminal, iTerminal
    put16(d, 0);
    put16(d, 0);
    put16(d, 0);                           // focal lengths
    d.insert(d.end(), {3, 0, 0, 0});       // bControlSize, bmControls
    d.insert(d.end(), {9, 0x24, 0x03, 2});  // VC_OUTPUT_TERMINAL, ID 2
    put16(d, 0x0101);                       // TT_STREAMING
    d.insert(d.end(), {0, 1, 0});           // bAssocTerminal, bSourceID, iTerminal
    lengthSet16(d, header + 5, d.size() - header);
    return d;
}

// The streaming interface: one YUYV format of two frame sizes on a bulk
// endpoint.
std::vector<uint8_t> videoStreamingDescriptors()
{
    std::vector<uint8_t> d = {9, 4, kVideoStreamingInterface, 0, 1, 0x0E, 0x02, 0x00, 0};
    const size_t header = d.size();
    d.insert(d.end(), {14, 0x24, 0x01, 1});  // VS_INPUT_HEADER, one format
    put16(d, 0);                             // wTotalLength, below
    d.insert(d.end(), {kStreamEndpoint, 0, 2, 0, 0, 0, 1, 0});
    d.insert(d.end(), {27, 0x24, 0x04, 1, 2});  // VS_FORMAT_UNCOMPRESSED 1, two frames
    const uint8_t yuy2[16] = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    d.insert(d.end(), yuy2, yuy2 + 16);
    d.insert(d.end(), {16, 1, 0, 0, 0, 0});  // bits per pixel, default frame 1, ...
    for (uint8_t index = 1; index <= 2; ++index) {
        const FrameSize& size = kFrameSizes[index - 1];
        const uint32_t bytes = frameBytes(index);
        const uint32_t bitRate = bytes * 8 * (10000000 / kFrameInterval);
        d.insert(d.end(), {30, 0x24, 0x05, index, 0});  // VS_FRAME_UNCOMPRESSED
        put16(d, size.width);
        put16(d, size.height);
        put32(d, bitRate);
        put32(d, bitRate);
        put32(d, bytes);
        put32(d, kFrameInterval);
        d.push_back(1);  // one discrete interval
        put32(d, kFrameInterval);
    }
    lengthSet16(d, header + 4, d.size() - header);
    d.insert(d.end(), {7, 5, kStreamEndpoint, 0x02});  // bulk IN
    put16(d, 512);
    d.push_back(0);
    return d;
}

uint16_t get16(const uint8_t* bytes) { return bytes[0] | (bytes[1] << 8); }

ControlResult stall(Camera& camera, uint8_t code)
{
    camera.errorCode = code;
    ControlResult result;
    result.stall = true;
    return result;
}

ControlResult answer(Camera& camera, std::vector<uint8_t> data, uint16_t length)
{
    camera.errorCode = kErrorNone;
    if (data.size() > length)
        data.resize(length);
    ControlResult result;
    result.data = std::move(data);
    return result;
}

// The picture at PATH in one read: uvcvideo waits 5 s for the commit that
// reads it, and byte by byte a sanitizer build in an emulated guest takes
// longer. One byte past a whole frame is enough to tell a wrong size; a
// missing file reads empty.
std::vector<uint8_t> pictureRead(const std::string& path)
{
    std::vector<uint8_t> bytes(frameBytes(1) + 1);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// A SET_CUR of the probe or commit control: the frame it names, when the
// camera has one (the format must be the only one).
bool streamControlSet(Camera& camera, const std::vector<uint8_t>& data)
{
    if (data.size() < 4 || data[2] != 1 || data[3] < 1 || data[3] > 2)
        return false;
    camera.frameIndex = data[3];
    return true;
}

void streamStart(Camera& camera)
{
    if (!camera.picturePath.empty())
        camera.picture = pictureRead(camera.picturePath);
    camera.settled = frameRender(camera.picture, camera.frameIndex);
    camera.frame = camera.settled;
    camera.streaming = true;
    camera.framesStarted = 0;
    camera.frameActive = false;
    camera.nextFrame = Clock::now() + camera.wakeup.delay;
}

// The pixels of the stream's frame NUMBER: the picture once the camera has
// settled, a copy at its exposure while it settles.
void frameExpose(Camera& camera, uint32_t number)
{
    const double exposure = exposureOf(camera.wakeup, number);
    if (exposure < 1)
        camera.frame = exposureApply(camera.settled, exposure);
    else if (number == camera.wakeup.settleFrames + 2)
        camera.frame = camera.settled;
}

void put16At(uint8_t* at, uint32_t value)
{
    at[0] = value & 0xFF;
    at[1] = (value >> 8) & 0xFF;
}

void put32At(uint8_t* at, uint32_t value)
{
    put16At(at, value & 0xFFFF);
    put16At(at + 2, value >> 16);
}

// A count of at most LIMIT in decimal digits alone.
bool countParse(const char* text, uint32_t limit, uint32_t& value)
{
    if (*text == '\0')
        return false;
    uint64_t n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        n = n * 10 + uint64_t(*c - '0');
        if (n > limit)
            return false;
    }
    value = uint32_t(n);
    return true;
}

ControlResult streamingRequest(Camera& camera, const Setup& setup, const std::vector<uint8_t>& data)
{
    const uint8_t selector = setup.value >> 8;
    if (selector != kProbeControl && selector != kCommitControl)
        return stall(camera, kErrorInvalidControl);
    switch (setup.request) {
    case kSetCur:
        if (!streamControlSet(camera, data))
            return stall(camera, kErrorInvalidRequest);
        if (selector == kCommitControl)
            streamStart(camera);
        return answer(camera, {}, 0);
    case kGetCur:
    case kGetMin:
    case kGetMax:
    case kGetDef:
        return answer(camera, streamControl(setup.request == kGetDef ? 1 : camera.frameIndex), setup.length);
    case kGetLen: {
        std::vector<uint8_t> length;
        put16(length, kStreamControlSize);
        return answer(camera, length, setup.length);
    }
    case kGetInfo:
        return answer(camera, {0x03}, setup.length);  // GET and SET
    }
    return stall(camera, kErrorInvalidRequest);
}

ControlResult classRequest(Camera& camera, const Setup& setup, const std::vector<uint8_t>& data)
{
    const uint8_t interface = setup.index & 0xFF;
    const uint8_t entity = setup.index >> 8;
    if ((setup.requestType & 0x1F) != 1 || entity != 0)
        return stall(camera, kErrorInvalidControl);
    if (interface == kVideoStreamingInterface)
        return streamingRequest(camera, setup, data);
    // The control interface has the request error code alone; reading it
    // must not overwrite the code it reports.
    if (interface == kVideoControlInterface && setup.value >> 8 == kRequestErrorCodeControl &&
        setup.request == kGetCur) {
        ControlResult result;
        result.data = {camera.errorCode};
        return result;
    }
    return stall(camera, kErrorInvalidControl);
}

ControlResult descriptorRequest(Camera& camera, const Setup& setup)
{
    std::vector<uint8_t> descriptor;
    switch (setup.value >> 8) {
    case 1:
        descriptor = deviceDescriptor();
        break;
    case 2:
        descriptor = configurationDescriptor();
        break;
    case 3:
        descriptor = stringDescriptor(setup.value & 0xFF);
        break;
    }
    if (descriptor.empty())
        return stall(camera, kErrorInvalidRequest);
    return answer(camera, descriptor, setup.length);
}

ControlResult standardRequest(Camera& camera, const Setup& setup)
{
    const bool toEndpoint = (setup.requestType & 0x1F) == 2;
    switch (setup.request) {
    case kGetDescriptor:
        return descriptorRequest(camera, setup);
    case kGetStatus:
        return answer(camera, {0, 0}, setup.length);
    case kGetConfiguration:
        return answer(camera, {1}, setup.length);
    case kGetInterface:
        return answer(camera, {0}, setup.length);
    case kSetConfiguration:
        return answer(camera, {}, 0);
    case kSetInterface:
        if (setup.value != 0)
            return stall(camera, kErrorInvalidRequest);
        return answer(camera, {}, 0);
    case kClearFeature:
        // uvcvideo stops a bulk stream by clearing the endpoint's halt.
        if (toEndpoint && (setup.index & 0xFF) == kStreamEndpoint)
            camera.streaming = false;
        return answer(camera, {}, 0);
    }
    return stall(camera, kErrorInvalidRequest);
}

}  // namespace

Setup setupParse(const uint8_t bytes[8])
{
    return Setup{bytes[0], bytes[1], get16(bytes + 2), get16(bytes + 4), get16(bytes + 6)};
}

std::vector<uint8_t> deviceDescriptor()
{
    // Miscellaneous class with interface association: a camera's functions.
    std::vector<uint8_t> d = {18, 1};
    put16(d, 0x0200);
    d.insert(d.end(), {0xEF, 0x02, 0x01, 64});
    put16(d, kVendor);
    put16(d, kProduct);
    put16(d, 0x0100);
    d.insert(d.end(), {1, 2, 0, 1});
    return d;
}

std::vector<uint8_t> configurationDescriptor()
{
    std::vector<uint8_t> d = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};
    d.insert(d.end(), {8, 0x0B, 0, 2, 0x0E, 0x03, 0x00, 0});  // the video function
    const std::vector<uint8_t> control = videoControlDescriptors();
    const std::vector<uint8_t> streaming = videoStreamingDescriptors();
    d.insert(d.end(), control.begin(), control.end());
    d.insert(d.end(), streaming.begin(), streaming.end());
    lengthSet16(d, 2, d.size());
    return d;
}

std::vector<uint8_t> stringDescriptor(uint8_t index)
{
    if (index == 0)
        return {4, 3, 0x09, 0x04};  // US English
    if (index > std::size(kStrings))
        return {};
    std::vector<uint8_t> d = {0, 3};
    for (const char* c = kStrings[index - 1]; *c; ++c)
        put16(d, static_cast<unsigned char>(*c));
    d[0] = d.size();
    return d;
}

std::vector<uint8_t> streamControl(uint8_t frameIndex)
{
    std::vector<uint8_t> d;
    put16(d, 0);              // bmHint
    d.push_back(1);           // bFormatIndex
    d.push_back(frameIndex);  // bFrameIndex
    put32(d, kFrameInterval);
    put16(d, 0);
    put16(d, 0);
    put16(d, 0);
    put16(d, 0);  // key frame rate, P frame rate, quality, window
    put16(d, 0);  // wDelay
    put32(d, frameBytes(frameIndex));
    put32(d, kMaxPayload);
    return d;
}

ControlResult controlHandle(Camera& camera, const Setup& setup, const std::vector<uint8_t>& data)
{
    switch ((setup.requestType >> 5) & 3) {
    case 0:
        return standardRequest(camera, setup);
    case 1:
        return classRequest(camera, setup, data);
    }
    return stall(camera, kErrorInvalidRequest);
}

uint32_t frameBytes(uint8_t frameIndex)
{
    const FrameSize& size = kFrameSizes[frameIndex - 1];
    return uint32_t(size.width) * size.height * 2;
}

std::vector<uint8_t> frameRender(const std::vector<uint8_t>& picture, uint8_t frameIndex)
{
    const FrameSize& size = kFrameSizes[frameIndex - 1];
    std::vector<uint8_t> frame(frameBytes(frameIndex));
    if (picture.size() != frameBytes(1)) {
        for (size_t at = 0; at < frame.size(); at += 2) {
            frame[at] = 16;       // Y: black
            frame[at + 1] = 128;  // U or V: no colour
        }
        return frame;
    }
    const size_t step = kFrameSizes[0].width / size.width;
    const size_t sourceRow = kFrameSizes[0].width * 2;
    for (size_t y = 0; y < size.height; ++y) {
        const uint8_t* row = &picture[y * step * sourceRow];
        uint8_t* out = &frame[y * size.width * 2];
        // Pixel pairs (Y0 U Y1 V): every STEP-th pair's lumas and colours.
        for (size_t pair = 0; pair < size.width / 2u; ++pair) {
            const uint8_t* in = row + pair * step * 4;
            out[pair * 4] = in[0];
            out[pair * 4 + 1] = in[1];
            out[pair * 4 + 2] = step == 1 ? in[2] : in[4];
            out[pair * 4 + 3] = in[3];
        }
    }
    return frame;
}

double exposureOf(const Wakeup& wakeup, uint32_t number)
{
    if (number > wakeup.settleFrames + 1)
        return 1;
    // Doubling from frame to frame, as an exposure control closes in.
    const int stepsLeft = int(wakeup.settleFrames + 2) - int(std::max<uint32_t>(number, 2));
    return std::ldexp(1.0, -stepsLeft);
}

std::vector<uint8_t> exposureApply(const std::vector<uint8_t>& frame, double exposure)
{
    // A table for each kind of byte: the camera shares a slow guest's
    // processor with the program it feeds.
    uint8_t tables[2][256];
    for (int kind = 0; kind < 2; ++kind) {
        const double base = kind == 0 ? 16 : 128;
        for (int value = 0; value < 256; ++value)
            tables[kind][value] = uint8_t(std::clamp(std::lround(base + (value - base) * exposure), 0L, 255L));
    }
    std::vector<uint8_t> out(frame.size());
    // YUYV: lumas at even offsets, colours at odd ones.
    for (size_t at = 0; at < frame.size(); ++at)
        out[at] = tables[at % 2][frame[at]];
    return out;
}

bool wakeupOption(const char* argument, Wakeup& wakeup)
{
    uint32_t value = 0;
    if (std::strncmp(argument, "--wake-ms=", 10) == 0 && countParse(argument + 10, 60000, value)) {
        wakeup.delay = std::chrono::milliseconds(value);
        return true;
    }
    if (std::strncmp(argument, "--settle=", 9) == 0 && countParse(argument + 9, 10000, value)) {
        wakeup.settleFrames = value;
        return true;
    }
    if (std::strcmp(argument, "--clock") == 0) {
        wakeup.clock = true;
        return true;
    }
    return false;
}

int cameraOptionsRead(int argc, char** argv, bool& verbose, Wakeup& wakeup)
{
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "-v") == 0)
            verbose = true;
        else if (!wakeupOption(argv[first], wakeup))
            break;
    }
    return first;
}

uint32_t deviceClock(const Camera& camera, Clock::time_point time)
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time - camera.epoch).count();
    // Ticks of 48 MHz: 48 for every microsecond, wrapping at 32 bits.
    return uint32_t(uint64_t(since) / 1000 * (kClockFrequency / 1000000));
}

std::vector<uint8_t> payloadNext(Camera& camera, uint32_t capacity, bool& frameEnded, Clock::time_point now)
{
    frameEnded = false;
    if (!camera.frameActive) {
        camera.frameActive = true;
        camera.frameOffset = 0;
        camera.fid ^= kHeaderFid;
        ++camera.framesStarted;
        frameExpose(camera, camera.framesStarted);
    }
    const bool damaged = camera.framesStarted == 1;
    const uint32_t length = damaged ? uint32_t(camera.frame.size() / 2) : uint32_t(camera.frame.size());
    // uvcvideo ends a payload at a transfer that comes back short or at the
    // negotiated payload size: a payload that would fill a shorter transfer
    // gives up one byte, so that the next transfer starts a new payload.
    uint32_t room = std::min(capacity, kMaxPayload);
    if (room == capacity && room < kMaxPayload)
        --room;
    const size_t headerSize = camera.wakeup.clock ? kPayloadHeaderClockSize : kPayloadHeaderSize;
    if (room <= headerSize)
        return {};
    const uint32_t count = std::min<uint32_t>(room - uint32_t(headerSize), length - camera.frameOffset);
    const bool last = camera.frameOffset + count == length;
    std::vector<uint8_t> payload(headerSize);
    payload[0] = uint8_t(headerSize);
    payload[1] = uint8_t(kHeaderEoh | camera.fid | (last ? kHeaderEof : 0) | (damaged ? kHeaderError : 0));
    if (camera.wakeup.clock) {
        // The frame's capture time, then the clock as this payload leaves
        // with the 1 kHz frame counter of the bus.
        payload[1] |= kHeaderPts | kHeaderScr;
        put32At(&payload[2], deviceClock(camera, camera.frameDue));
        put32At(&payload[6], deviceClock(camera, now));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - camera.epoch).count();
        put16At(&payload[10], uint32_t(ms) & 0x7FF);
    }
    payload.insert(payload.end(), camera.frame.begin() + camera.frameOffset,
                   camera.frame.begin() + camera.frameOffset + count);
    camera.frameOffset += count;
    if (last) {
        camera.frameActive = false;
        frameEnded = true;
    }
    return payload;
}

}  // namespace uvc
