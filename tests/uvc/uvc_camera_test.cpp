// The test camera's descriptors, control answers and payload framing, and the
// USB/IP headers it reads and writes, as uvcvideo and vhci_hcd expect them.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/uvc/stream_pacing.h"
#include "tools/uvc/usbip.h"
#include "tools/uvc/uvc_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The caller checks the range: at + 1 must lie inside b. The low byte comes first, so 0x00 0x02
// reads as 512.
uint32_t le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// The descriptors of a configuration one by one: each must lie wholly in it.
std::vector<Bytes> descriptorsSplit(const Bytes& all)
{
    std::vector<Bytes> parts;
    size_t at = 0;
    while (at < all.size()) {
        const size_t length = all[at];
        // A length of 0 would keep the walk in place for ever, and one of 1 leaves no room for the
        // type byte. A bad length gives an empty list, not the parts found so far, so callers can
        // tell it from a good walk.
        if (length < 2 || at + length > all.size())
            return {};
        parts.emplace_back(all.begin() + at, all.begin() + at + length);
        at += length;
    }
    return parts;
}

// The class-specific interface descriptors (type 0x24) of subtype SUBTYPE
// after the interface descriptor of interface SUBCLASS (1 control, 2 streaming).
std::vector<Bytes> classDescriptors(int subclass, int subtype)
{
    std::vector<Bytes> found;
    // Class descriptors do not say which interface they belong to; their place after an interface
    // descriptor does. Until the first one is met, -1 matches no subclass.
    int current = -1;
    for (const Bytes& d : descriptorsSplit(uvc::configurationDescriptor())) {
        if (d[1] == 4)
            current = d[6];
        else if (d[1] == 0x24 && current == subclass && d[2] == subtype)
            found.push_back(d);
    }
    return found;
}

TEST(UvcDescriptors, ConfigurationWalksWholeWithTheLengthsItStates)
{
    const Bytes config = uvc::configurationDescriptor();
    ASSERT_GE(config.size(), 9u);
    EXPECT_EQ(le16(config, 2), config.size());
    const std::vector<Bytes> parts = descriptorsSplit(config);
    ASSERT_FALSE(parts.empty()) << "a descriptor runs past the configuration";
    int interfaces = 0;
    for (const Bytes& d : parts)
        interfaces += d[1] == 4;
    // One interface descriptor for each interface counted in byte 4. An alternate setting would
    // add a descriptor without adding an interface and break this equality.
    EXPECT_EQ(interfaces, config[4]);

    // Each class-specific header's total covers exactly the descriptors
    // of its interface up to the endpoint.
    const Bytes control = classDescriptors(1, 1).at(0);
    // Subtypes 1 to 3 are the header and the input and output terminals. A unit added to the
    // control interface has another subtype, and this loop would have to take it in.
    size_t controlBytes = 0;
    for (int subtype = 1; subtype <= 3; ++subtype)
        for (const Bytes& d : classDescriptors(1, subtype))
            controlBytes += d.size();
    EXPECT_EQ(le16(control, 5), controlBytes);
    const Bytes input = classDescriptors(2, 1).at(0);
    // Behind the input header come one format descriptor of 27 bytes and two frame descriptors of
    // 30, each with a single frame interval: 87 bytes more than the header itself.
    EXPECT_EQ(le16(input, 4), input.size() + 27 + 2 * 30);
    EXPECT_EQ(input[6], uvc::kStreamEndpoint);
}

TEST(UvcDescriptors, StreamingOffersYuyvAtBothSizesOnABulkEndpoint)
{
    const Bytes format = classDescriptors(2, 4).at(0);
    // The format's 16-byte GUID starts at byte 5, and its first four bytes spell the pixel
    // format's code.
    EXPECT_EQ(std::string(format.begin() + 5, format.begin() + 9), "YUY2");
    EXPECT_EQ(format[4], 2);  // frames
    const std::vector<Bytes> frames = classDescriptors(2, 5);
    ASSERT_EQ(frames.size(), 2u);
    // Width, height and bytes in a frame; YUYV takes two bytes a pixel, so 640 * 480 * 2 = 614400.
    const uint32_t sizes[2][3] = {{640, 480, 614400}, {320, 240, 153600}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Frame indexes count from 1, and a probe names its frame by this number.
        EXPECT_EQ(frames[i][3], i + 1);
        EXPECT_EQ(le16(frames[i], 5), sizes[i][0]);
        EXPECT_EQ(le16(frames[i], 7), sizes[i][1]);
        EXPECT_EQ(le32(frames[i], 17), sizes[i][2]);
    }
    bool bulk = false;
    // Endpoint 1 IN, bulk, with the 512-byte packets of high speed. Each endpoint descriptor
    // overwrites the result, so the last one in the configuration decides.
    for (const Bytes& d : descriptorsSplit(uvc::configurationDescriptor()))
        if (d[1] == 5)
            bulk = d[2] == 0x81 && d[3] == 2 && le16(d, 4) == 512;
    EXPECT_TRUE(bulk);
}

TEST(UvcDescriptors, StringsAreUtf16AndUnknownOnesMissing)
{
    // String 0 is the list of languages: 4 bytes, type 3, then 0x0409, US English, low byte first.
    EXPECT_EQ(uvc::stringDescriptor(0), (Bytes{4, 3, 0x09, 0x04}));
    const Bytes product = uvc::stringDescriptor(uvc::deviceDescriptor()[15]);
    std::string text;
    // Skips the length and type bytes and keeps the low byte of each UTF-16 unit, which is enough
    // for ASCII text.
    for (size_t at = 2; at + 1 < product.size(); at += 2)
        text += char(product[at]);
    EXPECT_EQ(product[0], product.size());
    EXPECT_EQ(text, "circle-steer test camera");
    EXPECT_TRUE(uvc::stringDescriptor(3).empty());
}

// Control transfers ---------------------------------------------------------

uvc::Setup setup(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
    // The types used below: 0x80 reads a standard descriptor, 0x21 sets and 0xA1 reads a class
    // control of an interface, 0x02 addresses an endpoint.
    return uvc::Setup{type, request, value, index, length};
}

Bytes probeOf(uint8_t format, uint8_t frame)
{
    // Format and frame are the fields the host chooses here; the interval and the sizes stay 0 for
    // the camera to fill in.
    Bytes probe(uvc::kStreamControlSize, 0);
    probe[2] = format;
    probe[3] = frame;
    return probe;
}

// The control's selector sits in the high byte of the value, and the index names the interface.
// The same value 0x0200 sent to interface 0 is therefore not a commit but the error code control.
constexpr uint16_t kProbe = 0x0100, kCommit = 0x0200, kStreaming = 1;

TEST(UvcControls, DescriptorsAreCutToTheLengthAsked)
{
    uvc::Camera camera;
    // The high byte of the value is the descriptor type: 1 device, 2 configuration, 6 qualifier. A
    // host may ask for the first 8 bytes alone, as they already hold endpoint 0's packet size.
    const uvc::ControlResult first = uvc::controlHandle(camera, setup(0x80, 0x06, 0x0100, 0, 8), {});
    EXPECT_FALSE(first.stall);
    const Bytes device = uvc::deviceDescriptor();
    EXPECT_EQ(first.data, Bytes(device.begin(), device.begin() + 8));
    // Asking for more than there is must give the descriptor's own length, without padding up to
    // 4096.
    const uvc::ControlResult whole = uvc::controlHandle(camera, setup(0x80, 0x06, 0x0200, 0, 4096), {});
    EXPECT_EQ(whole.data, uvc::configurationDescriptor());
    EXPECT_TRUE(uvc::controlHandle(camera, setup(0x80, 0x06, 0x0600, 0, 10), {}).stall);  // qualifier
}

TEST(UvcControls, ProbeKeepsTheFrameAskedAndSizesItsTransfers)
{
    uvc::Camera camera;
    EXPECT_FALSE(uvc::controlHandle(camera, setup(0x21, 0x01, kProbe, kStreaming, 26), probeOf(1, 2)).stall);
    const Bytes current = uvc::controlHandle(camera, setup(0xA1, 0x81, kProbe, kStreaming, 26), {}).data;
    ASSERT_EQ(current.size(), 26u);
    EXPECT_EQ(current[2], 1);
    EXPECT_EQ(current[3], 2);
    // The interval is in units of 100 ns, so 333333 is about 30 frames a second. The two sizes
    // after it are the small frame's 320 * 240 * 2 bytes and the largest payload, header included.
    EXPECT_EQ(le32(current, 4), 333333u);
    EXPECT_EQ(le32(current, 18), 153600u);
    EXPECT_EQ(le32(current, 22), 16384u);
    // The default stays the large frame whatever was probed.
    EXPECT_EQ(uvc::controlHandle(camera, setup(0xA1, 0x87, kProbe, kStreaming, 26), {}).data[3], 1);
    // Probing negotiates and no more; the stream starts with the commit.
    EXPECT_FALSE(camera.streaming);
}

TEST(UvcControls, RefusedProbesStallAndLeaveTheirErrorCode)
{
    const struct {
        // A format that does not exist, then frame indexes just below and just above the valid 1
        // and 2.
        uint8_t format, frame;
    } refused[] = {{2, 1}, {1, 0}, {1, 3}};
    for (const auto& probe : refused) {
        SCOPED_TRACE(int(probe.frame));
        // A new camera for each case, so that an error code left by one refusal cannot satisfy the
        // next.
        uvc::Camera camera;
        EXPECT_TRUE(uvc::controlHandle(camera, setup(0x21, 0x01, kProbe, kStreaming, 26),
                                       probeOf(probe.format, probe.frame)).stall);
        EXPECT_EQ(camera.frameIndex, 1);
        // Asked twice: reading the code leaves it.
        for (int read = 0; read < 2; ++read)
            EXPECT_EQ(uvc::controlHandle(camera, setup(0xA1, 0x81, 0x0200, 0, 1), {}).data, Bytes{7});
    }
}

TEST(UvcControls, CommitStartsAStreamAndClearingTheHaltStopsIt)
{
    uvc::Camera camera;
    uvc::controlHandle(camera, setup(0x21, 0x01, kCommit, kStreaming, 26), probeOf(1, 1));
    EXPECT_TRUE(camera.streaming);
    EXPECT_EQ(camera.frame.size(), 614400u);
    // Request 1 with value 0 clears an endpoint's halt, which is how uvcvideo ends a bulk stream.
    // Index 0x01 is endpoint 1 OUT; the stream runs on 0x81, the IN side.
    uvc::controlHandle(camera, setup(0x02, 0x01, 0, 0x01, 0), {});  // another endpoint
    EXPECT_TRUE(camera.streaming);
    uvc::controlHandle(camera, setup(0x02, 0x01, 0, 0x81, 0), {});
    EXPECT_FALSE(camera.streaming);
}

// Frames and payloads -----------------------------------------------------

// A picture whose luma tells each pixel's place, colours each pair's.
Bytes pictureNumbered()
{
    Bytes picture(640 * 480 * 2);
    for (size_t y = 0; y < 480; ++y)
        for (size_t x = 0; x < 640; ++x) {
            picture[(y * 640 + x) * 2] = uint8_t(x + y);
            // Even pixels carry U, from 0 to 99, and odd ones V, from 200 to 249. The ranges do
            // not meet, so a swap of the two shows up at once.
            picture[(y * 640 + x) * 2 + 1] = uint8_t(x % 2 ? 200 + y % 50 : x / 2 % 100);
        }
    return picture;
}

TEST(UvcFrames, SmallFrameTakesEveryOtherPixelAndRow)
{
    const Bytes picture = pictureNumbered();
    EXPECT_EQ(uvc::frameRender(picture, 1), picture);
    const Bytes small = uvc::frameRender(picture, 2);
    ASSERT_EQ(small.size(), 153600u);
    for (size_t y : {0, 1, 239})
        for (size_t x : {0, 1, 2, 3, 318, 319}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // The small pixel (319, 239) comes from (638, 478) of the picture, whose luma is 1116
            // cut to a byte: 92.
            EXPECT_EQ(small[(y * 320 + x) * 2], uint8_t(2 * x + 2 * y));
            // U comes from picture pixel 2x, whose pair number is x: for x = 318 that is 318 % 100
            // = 18. V depends on the row alone: for y = 239 it is 200 + 478 % 50 = 228.
            const uint8_t colour = x % 2 ? uint8_t(200 + 2 * y % 50) : uint8_t(x % 100);
            EXPECT_EQ(small[(y * 320 + x) * 2 + 1], colour);
        }
}

TEST(UvcFrames, NoPictureOrAWrongSizedOneShowsADarkGround)
{
    // The 1000 bytes of 255 would be seen if a picture of the wrong size were copied as far as it
    // goes; it has to be dropped as a whole. Luma 16 with colour 128 is black in video range.
    for (const Bytes& picture : {Bytes{}, Bytes(1000, 255)}) {
        const Bytes frame = uvc::frameRender(picture, 2);
        ASSERT_EQ(frame.size(), 153600u);
        EXPECT_EQ(frame[0], 16);
        EXPECT_EQ(frame[1], 128);
        EXPECT_EQ(frame[frame.size() - 2], 16);
        EXPECT_EQ(frame[frame.size() - 1], 128);
    }
}

// The picture file as each commit reads it: the whole of a 640 x 480 frame,
// a dark ground for one of another size or none.
TEST(UvcFrames, EachCommitReadsThePictureFileAgain)
{
    TempDir dir("uvc-picture");
    const std::string path = dir.file("picture");
    // Opening truncates the file, so a shorter picture leaves no tail of the longer one. The
    // stream is a temporary that closes at the end of the statement, which puts the bytes in the
    // file before the next commit reads it.
    const auto pictureWrite = [&](const Bytes& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     std::streamsize(bytes.size()));
    };
    // Each commit gets a new camera, so its frame cannot come from a picture that an earlier one
    // had loaded.
    const auto commit = [&]() {
        uvc::Camera camera;
        camera.picturePath = path;
        uvc::controlHandle(camera, setup(0x21, 0x01, kCommit, kStreaming, 26), probeOf(1, 1));
        return camera.frame;
    };
    const Bytes dark = uvc::frameRender({}, 1);
    EXPECT_EQ(commit(), dark) << "no file";
    Bytes picture = pictureNumbered();
    pictureWrite(picture);
    EXPECT_EQ(commit(), picture);
    picture.push_back(0);
    pictureWrite(picture);
    EXPECT_EQ(commit(), dark) << "a byte too many";
    // The picture stands at 614401 bytes here; taking two away leaves 614399, one short of a
    // frame.
    picture.resize(picture.size() - 2);
    pictureWrite(picture);
    EXPECT_EQ(commit(), dark) << "a byte too few";
}

// What the host got of one frame: sizes[i] and headers[i] describe the same payload, while data
// joins the picture bytes of all payloads with the headers taken off.
struct FrameSent {
    std::vector<size_t> sizes;  // of each payload, header included
    std::vector<uint8_t> headers;
    Bytes data;
};

// One frame's payloads as uvcvideo reads them from transfers of CAPACITY.
FrameSent frameTake(uvc::Camera& camera, uint32_t capacity)
{
    FrameSent sent;
    bool ended = false;
    // The bound ends the loop for a camera that never reports the end of a frame, so that the test
    // fails and does not hang.
    for (int payloads = 0; !ended && payloads < 10000; ++payloads) {
        const Bytes payload = uvc::payloadNext(camera, capacity, ended);
        // Takes 2-byte headers alone. With the clock fields on, headers have 12 bytes and this
        // helper would return an empty result, which is why the clock test has a loop of its own.
        if (payload.size() < 2 || payload[0] != 2)
            break;
        sent.sizes.push_back(payload.size());
        sent.headers.push_back(payload[1]);
        sent.data.insert(sent.data.end(), payload.begin() + 2, payload.end());
    }
    return sent;
}

uvc::Camera cameraStreaming(uint8_t frame)
{
    uvc::Camera camera;
    // The picture has to be set before the commit, because the commit renders the frame that the
    // payloads are cut from.
    camera.picture = pictureNumbered();
    uvc::controlHandle(camera, setup(0x21, 0x01, kCommit, kStreaming, 26), probeOf(1, frame));
    return camera;
}

TEST(UvcPayloads, FirstFrameOfAStreamIsCutAndFlaggedTheNextWhole)
{
    uvc::Camera camera = cameraStreaming(1);
    const FrameSent damaged = frameTake(camera, 16384);
    // The first frame stops after 307200 of 614400 bytes, the upper 240 rows, and 0x40, the error
    // bit, is set in each of its headers.
    EXPECT_EQ(damaged.data, Bytes(camera.frame.begin(), camera.frame.begin() + 307200));
    for (uint8_t header : damaged.headers)
        EXPECT_TRUE(header & 0x40);
    const FrameSent whole = frameTake(camera, 16384);
    EXPECT_EQ(whole.data, camera.frame);
    for (size_t i = 0; i < whole.headers.size(); ++i) {
        SCOPED_TRACE(i);
        const bool last = i + 1 == whole.headers.size();
        EXPECT_EQ(whole.headers[i] & 0x40, 0);
        // Bit 0x80 ends the header and is set in every payload; 0x02 marks the end of the frame
        // and belongs to the last one alone.
        EXPECT_EQ(whole.headers[i] & 0x80, 0x80);
        EXPECT_EQ(bool(whole.headers[i] & 0x02), last);
        // A payload that fills its transfer must be the negotiated size.
        if (!last) {
            EXPECT_EQ(whole.sizes[i], 16384u);
        }
    }
    // With 16382 picture bytes a payload, 37 full ones carry 606134 bytes and the 38th the
    // remaining 8266. Its short transfer tells the driver that the payload is over.
    EXPECT_LT(whole.sizes.back(), 16384u);
    // The frame ID toggles from frame to frame, and a new stream starts cut again.
    EXPECT_NE(damaged.headers[0] & 1, whole.headers[0] & 1);
    // This takes a third frame from the old stream, so the ID has to toggle again before the next
    // commit.
    EXPECT_NE(whole.headers[0] & 1, frameTake(camera, 16384).headers[0] & 1);
    uvc::controlHandle(camera, setup(0x21, 0x01, kCommit, kStreaming, 26), probeOf(1, 2));
    EXPECT_EQ(frameTake(camera, 16384).data.size(), 76800u);
    EXPECT_EQ(frameTake(camera, 16384).data.size(), 153600u);
}

TEST(UvcPayloads, TransfersShorterThanAPayloadComeBackShort)
{
    // One capacity far below the negotiated 16384 and one a single byte below it. A payload that
    // filled such a transfer would look unfinished to the driver, which would join the next one to
    // it.
    for (uint32_t capacity : {1000u, 16383u}) {
        SCOPED_TRACE(capacity);
        uvc::Camera camera = cameraStreaming(2);
        // Takes the cut first frame out of the way, so that the next one can be compared whole.
        frameTake(camera, capacity);
        const FrameSent whole = frameTake(camera, capacity);
        EXPECT_EQ(whole.data, camera.frame);
        for (size_t size : whole.sizes)
            EXPECT_LT(size, capacity);
    }
}

// The stream's pace, shared by both transports -----------------------------

struct Waiting {
    int id;
    uint32_t transferLength;
};

// A frame due now goes out whole on the waiting transfers, the next one
// only once its period has passed: no transfer is answered early, none of
// a frame under way waits for the clock.
TEST(UvcPacing, AFrameGoesOutWholeAndTheNextWaitsForItsPeriod)
{
    uvc::Camera camera = cameraStreaming(2);  // 153600 bytes: 10 payloads
    std::deque<Waiting> pending;
    // Two frames need 5 + 10 transfers, so with 30 waiting it is the clock that stops the sending
    // and not an empty queue.
    for (int id = 0; id < 30; ++id)
        pending.push_back({id, 16384});
    std::vector<int> answered;
    int framesEnded = 0;
    const auto send = [&](const Waiting& w, const Bytes&, bool frameEnded) {
        answered.push_back(w.id);
        framesEnded += frameEnded;
    };
    camera.nextFrame = uvc::Clock::now() + std::chrono::hours(1);
    uvc::framesSend(camera, pending, send);
    EXPECT_TRUE(answered.empty());
    EXPECT_GT(uvc::pollTimeout(camera, true), 1000);

    // Kept apart from the time at which the call runs: the next slot is counted from when this
    // frame was due, so the delay in sending does not add up from frame to frame.
    const auto due = uvc::Clock::now();
    camera.nextFrame = due;
    uvc::framesSend(camera, pending, send);
    // The first, cut frame: half its rows in 5 payloads, in order.
    EXPECT_EQ(answered, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(framesEnded, 1);
    EXPECT_EQ(camera.frameDue, due);
    // The next on the sensor's beat: one period after this one was due.
    EXPECT_EQ(camera.nextFrame, due + uvc::kFramePeriod);
    EXPECT_GT(uvc::pollTimeout(camera, true), 0);
    // The period of 33333 microseconds rounded up to whole milliseconds; rounded down, poll would
    // wake before the slot.
    EXPECT_LE(uvc::pollTimeout(camera, true), 34);
    // -1 lets poll wait without a limit: with the second argument false, the frame clock gives no
    // reason to wake.
    EXPECT_EQ(uvc::pollTimeout(camera, false), -1);

    // A stream that stopped answers nothing, whatever the clock says.
    camera.streaming = false;
    camera.nextFrame = uvc::Clock::now();
    uvc::framesSend(camera, pending, send);
    EXPECT_EQ(answered.size(), 5u);
    EXPECT_EQ(uvc::pollTimeout(camera, true), -1);
}

// Slots that passed while the link was busy are lost, not sent in a burst:
// the next frame is due on the beat after now.
TEST(UvcPacing, LateFramesKeepTheBeatWithoutCatchingUp)
{
    uvc::Camera camera = cameraStreaming(2);
    std::deque<Waiting> pending;
    for (int id = 0; id < 10; ++id)
        pending.push_back({id, 16384});
    // Slots due, due + 1, + 2 and + 3 periods have passed, the last of them 5 ms ago. One frame
    // goes out for all four, and the next is due at + 4, about 28 ms from now.
    const auto due = uvc::Clock::now() - 3 * uvc::kFramePeriod - std::chrono::milliseconds(5);
    camera.nextFrame = due;
    uvc::framesSend(camera, pending, [](const Waiting&, const Bytes&, bool) {});
    EXPECT_EQ(camera.frameDue, due);
    EXPECT_EQ(camera.nextFrame, due + 4 * uvc::kFramePeriod);
    EXPECT_FALSE(camera.frameActive);
    // The cut frame takes 5 of the 10 transfers; a second frame sent at once would have used up
    // the rest.
    EXPECT_EQ(pending.size(), 5u) << "the next frame went out before its slot";
}

// Waking up like a real camera ----------------------------------------------

TEST(UvcWakeup, FramesAfterTheFirstRampUpToThePicture)
{
    uvc::Wakeup wakeup;
    for (uint32_t number : {1u, 2u, 100u})
        EXPECT_EQ(uvc::exposureOf(wakeup, number), 1.0) << number;
    wakeup.settleFrames = 3;
    // Exposure doubles from frame to frame and reaches 1 at frame 5, that is settleFrames + 2.
    // Frame 1, the cut one, shares the value of frame 2, so that three whole frames settle.
    const double expected[] = {0.125, 0.125, 0.25, 0.5, 1, 1};
    for (uint32_t number = 1; number <= 6; ++number)
        EXPECT_DOUBLE_EQ(uvc::exposureOf(wakeup, number), expected[number - 1]) << number;
}

TEST(UvcWakeup, ExposureScalesLumaFromBlackAndColourFromGrey)
{
    const Bytes frame = {235, 200, 16, 128, 40, 16, 255, 240};
    EXPECT_EQ(uvc::exposureApply(frame, 1), frame);
    // Luma moves towards 16 and colour towards 128, halves rounded up: 235 gives 16 + 109.5, so
    // 126; 200 gives 128 + 36 = 164; 16 as a colour gives 128 - 56 = 72.
    EXPECT_EQ(uvc::exposureApply(frame, 0.5), (Bytes{126, 164, 16, 128, 28, 72, 136, 184}));
    EXPECT_EQ(uvc::exposureApply(frame, 0), (Bytes{16, 128, 16, 128, 16, 128, 16, 128}));
}

// What a run sees: the damaged first frame and the settling ones dark, the
// picture from frame K + 2 on, and again after the next commit.
TEST(UvcWakeup, EachStreamSettlesAgain)
{
    uvc::Camera camera;
    camera.wakeup.settleFrames = 2;
    camera.picture = pictureNumbered();
    // The second round commits on the same camera: the frame count has to start again, or its
    // frames would come out fully exposed.
    for (int stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE(stream);
        uvc::controlHandle(camera, setup(0x21, 0x01, kCommit, kStreaming, 26), probeOf(1, 2));
        const Bytes settled = uvc::frameRender(camera.picture, 2);
        const Bytes dark = uvc::exposureApply(settled, 0.25);
        EXPECT_EQ(frameTake(camera, 16384).data, Bytes(dark.begin(), dark.begin() + 76800));
        EXPECT_EQ(frameTake(camera, 16384).data, dark);
        EXPECT_EQ(frameTake(camera, 16384).data, uvc::exposureApply(settled, 0.5));
        EXPECT_EQ(frameTake(camera, 16384).data, settled);
        EXPECT_EQ(frameTake(camera, 16384).data, settled);
    }
}

TEST(UvcWakeup, FirstFrameWaitsForTheDelayAfterTheCommit)
{
    uvc::Camera camera;
    // Set before the commit, which fixes when the first frame is due.
    camera.wakeup.delay = std::chrono::milliseconds(600);
    uvc::controlHandle(camera, setup(0x21, 0x01, kCommit, kStreaming, 26), probeOf(1, 2));
    std::deque<Waiting> pending = {{0, 16384}};
    int sent = 0;
    uvc::framesSend(camera, pending, [&](const Waiting&, const Bytes&, bool) { ++sent; });
    EXPECT_EQ(sent, 0);
    // The lower bound leaves 100 ms for a slow machine between commit and call; the upper one
    // leaves 1 ms for rounding up.
    EXPECT_GT(uvc::pollTimeout(camera, true), 500);
    EXPECT_LE(uvc::pollTimeout(camera, true), 601);
}

// PTS: the frame's capture, the same in all its payloads, a period apart
// from frame to frame in the 48 MHz device clock. SCR: the clock as each
// payload leaves, with the bus's 1 kHz frame counter.
TEST(UvcWakeup, ClockHeadersCarryCaptureTimeAndSourceClock)
{
    uvc::Camera camera = cameraStreaming(2);
    camera.wakeup.clock = true;
    // Two seconds after the camera's epoch make 2 * 48000000 = 96000000 ticks, the first frame's
    // PTS. All times are handed in, so the results do not depend on the machine's speed.
    const auto start = camera.epoch + std::chrono::seconds(2);
    uint32_t ptsBefore = 0;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        camera.frameDue = start + frame * uvc::kFramePeriod;
        const auto sent = camera.frameDue + std::chrono::milliseconds(7);
        bool ended = false;
        uint32_t pts = 0;
        size_t data = 0;
        for (int payloads = 0; !ended && payloads < 100; ++payloads) {
            // Each payload leaves a microsecond after the one before it, which is 48 ticks of the
            // device clock. The SCR has to move with it while the PTS stands still.
            const Bytes payload = uvc::payloadNext(camera, 16384, ended, sent + std::chrono::microseconds(payloads));
            // Two bytes of length and flags, four of PTS and six of SCR. The bits 0x04 and 0x08 in
            // the flags announce the last two fields.
            ASSERT_GE(payload.size(), 12u);
            EXPECT_EQ(payload[0], 12);
            EXPECT_EQ(payload[1] & 0x0C, 0x0C);
            if (payloads == 0)
                pts = le32(payload, 2);
            EXPECT_EQ(le32(payload, 2), pts);
            EXPECT_EQ(le32(payload, 6), uvc::deviceClock(camera, sent) + 48u * payloads);
            // Milliseconds since the epoch in 11 bits: 2007, then 2040, and for the third frame
            // 2073, which wraps at 2048 to 25.
            EXPECT_EQ(le16(payload, 10), (2007u + 33333u * uint32_t(frame) / 1000) & 0x7FF);
            data += payload.size() - 12;
            if (!ended) {
                EXPECT_EQ(payload.size(), 16384u);
            }
        }
        EXPECT_EQ(data, frame == 0 ? 76800u : 153600u);
        // A period is 48 * 33333 = 1599984 ticks.
        EXPECT_EQ(pts, 96000000u + 48u * 33333u * uint32_t(frame));
        if (frame > 0) {
            EXPECT_EQ(pts - ptsBefore, 48u * 33333u);
        }
        ptsBefore = pts;
    }
}

TEST(UvcWakeup, OptionsTakeCountsAlone)
{
    uvc::Wakeup wakeup;
    EXPECT_TRUE(uvc::wakeupOption("--wake-ms=700", wakeup));
    EXPECT_TRUE(uvc::wakeupOption("--settle=12", wakeup));
    EXPECT_TRUE(uvc::wakeupOption("--clock", wakeup));
    EXPECT_EQ(wakeup.delay, std::chrono::milliseconds(700));
    EXPECT_EQ(wakeup.settleFrames, 12u);
    EXPECT_TRUE(wakeup.clock);
    for (const char* refused : {"--wake-ms=", "--wake-ms=-1", "--wake-ms=5x", "--wake-ms=60001", "--settle=1e3",
                                "--settle", "--clocks", "-v", "picture"}) {
        // A refused option must leave the settings as they were; 5x, for one, starts with a good
        // number that must not be stored.
        uvc::Wakeup untouched;
        EXPECT_FALSE(uvc::wakeupOption(refused, untouched)) << refused;
        EXPECT_EQ(untouched.delay.count(), 0) << refused;
        EXPECT_EQ(untouched.settleFrames, 0u) << refused;
    }
}

// USB/IP --------------------------------------------------------------------

TEST(UsbipHeaders, SubmitAndUnlinkCommandsReadBigEndian)
{
    // Ten big-endian words, then the 8 setup bytes at 40. The words are command, sequence number,
    // device, direction, endpoint, flags, length, start frame, packet count at 32, and interval.
    uint8_t submit[48] = {0, 0, 0, 1, 0, 0, 0, 7, 0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1,
                          0, 0, 2, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0xA1, 0x81, 0x00, 0x01, 0x01, 0x00, 0x1A, 0x00};
    const usbip::Command c = usbip::commandParse(submit);
    EXPECT_EQ(c.command, usbip::kCmdSubmit);
    EXPECT_EQ(c.seqnum, 7u);
    EXPECT_EQ(c.devid, 0x10002u);
    EXPECT_EQ(c.direction, usbip::kDirIn);
    EXPECT_EQ(c.ep, 1u);
    EXPECT_EQ(c.transferFlags, 0x200u);
    EXPECT_EQ(c.transferLength, 0x4000u);
    EXPECT_FALSE(usbip::isochronous(c));
    // The setup bytes keep USB's own little-endian order inside the big-endian header: 0x00 0x01
    // is the value 0x0100, and 0x1A 0x00 the length 26.
    const uvc::Setup s = uvc::setupParse(c.setup);
    EXPECT_EQ(s.requestType, 0xA1);
    EXPECT_EQ(s.value, 0x0100);
    EXPECT_EQ(s.index, 1);
    EXPECT_EQ(s.length, 26);

    // The command has its own number, 9, and names the transfer to cancel, 8, at byte 20, where a
    // submit has its flags.
    uint8_t unlink[48] = {0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8};
    const usbip::Command u = usbip::commandParse(unlink);
    EXPECT_EQ(u.command, usbip::kCmdUnlink);
    EXPECT_EQ(u.unlinkSeqnum, 8u);
    // Packet counts of both 0 and -1 mean a transfer that is not isochronous; 3 makes it one.
    submit[35] = 0xFF, submit[34] = 0xFF, submit[33] = 0xFF, submit[32] = 0xFF;
    EXPECT_FALSE(usbip::isochronous(usbip::commandParse(submit)));
    submit[32] = submit[33] = submit[34] = 0, submit[35] = 3;
    EXPECT_TRUE(usbip::isochronous(usbip::commandParse(submit)));
}

TEST(UsbipHeaders, RepliesCarryStatusAndLengthBigEndian)
{
    uint8_t header[48];
    // Filled with a value other than 0, so that a byte the packing leaves unwritten shows up
    // below.
    std::fill(header, header + 48, 0xEE);
    // -32 is EPIPE, the status of a stalled transfer; in two's complement it goes out as FF FF FF
    // E0.
    usbip::retSubmitPack(header, 0x01020304, -32, 26);
    const Bytes expected = {0, 0, 0, 3, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0xFF, 0xFF, 0xFF, 0xE0, 0, 0, 0, 26};
    EXPECT_EQ(Bytes(header, header + 28), expected);
    EXPECT_EQ(Bytes(header + 28, header + 48), Bytes(20, 0));
    // Packed over the earlier reply: the length 26 left at bytes 24 to 27 has to be cleared too.
    // -104 is ECONNRESET, a transfer that was cancelled.
    usbip::retUnlinkPack(header, 5, -104);
    EXPECT_EQ(Bytes(header, header + 24), (Bytes{0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0xFF, 0xFF, 0xFF, 0x98}));
    EXPECT_EQ(Bytes(header + 24, header + 48), Bytes(24, 0));
}

}  // namespace
