// The emulated driver's semantics, where a lax fake would hide a fault in
// the program: queue order, EAGAIN, refusals, format negotiation, the knobs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_test_support.h"
#include "tests/support/pty_peer.h"

namespace {

using Lines = std::vector<std::string>;

// The transcript lines after the prologue's.
Lines tail(const ProcessResult& r, size_t skip)
{
    // One probe step prints at least one line, so `skip` is the number of lines the setup takes: 6
    // after mmapPrologue(3), 5 after mmapPrologue(2).
    Lines all = linesOf(r.out);
    // A transcript that ends early gives an empty list, so the comparison fails with a readable
    // difference and no iterator is formed past the end.
    return all.size() > skip ? Lines(all.begin() + static_cast<long>(skip), all.end()) : Lines{};
}

// Buffers are queued as 2, 0, 1, so a rig that handed them back by index would fail here. The
// fourth dequeue finds all three taken and gets EAGAIN. Queueing buffer 0 again makes the next
// frame, whose sequence goes on at 3 because it counts frames delivered, not buffers.
TEST(RigQueue, BuffersComeBackInQueueOrderThenEagain)
{
    // The select before streamon has a zero timeout: buffers are queued by then, yet no frame may
    // be announced while the stream is off.
    Lines steps = mmapPrologue(3) + Lines{"qbuf:2", "qbuf:0", "qbuf:1", "select:0", "streamon", "select:1000",
                                          "dqbuf", "dqbuf", "dqbuf", "dqbuf", "select:0", "qbuf:0", "dqbuf"};
    ProcessResult r = probeRun(steps);
    // Status 0 means the probe ran its steps to the end. Calls the rig refuses are part of the
    // transcript and do not change the status.
    ASSERT_EQ(r.status, 0) << r.err;
    // A frame of 640x480 at 2 bytes a pixel has 614400 bytes, hence the bytesused in each dequeued
    // line.
    EXPECT_EQ(tail(r, 6), (Lines{
                              "qbuf -> 0",
                              "qbuf -> 0",
                              "qbuf -> 0",
                              "select -> 0 not-readable",  // queued, but the stream is off
                              "streamon -> 0",
                              "select -> 1 readable",
                              "dqbuf -> 0 index=2 bytesused=614400 sequence=0",
                              "dqbuf -> 0 index=0 bytesused=614400 sequence=1",
                              "dqbuf -> 0 index=1 bytesused=614400 sequence=2",
                              "dqbuf -> -1 EAGAIN",
                              "select -> 0 not-readable",
                              "qbuf -> 0",
                              "dqbuf -> 0 index=0 bytesused=614400 sequence=3",
                          }));
}

// The two errors tell two states apart: EINVAL while the stream is off, even with a buffer queued,
// and EAGAIN while it is on with nothing queued.
TEST(RigQueue, NoDequeueBeforeStreamOnAndStreamOffReturnsQueuedBuffers)
{
    // Buffer 0 is queued a second time after the restart. Had streamoff left it in the queue, that
    // call would be refused as a double qbuf.
    Lines steps = mmapPrologue(2) + Lines{"qbuf:0", "dqbuf", "streamon", "streamoff", "dqbuf", "streamon",
                                          "dqbuf", "qbuf:0", "qbuf:1", "dqbuf"};
    ProcessResult r = probeRun(steps);
    ASSERT_EQ(r.status, 0) << r.err;
    // The sequence in the last line is 0 because no frame was delivered before it, although the
    // stream had been started twice.
    EXPECT_EQ(tail(r, 5), (Lines{
                              "qbuf -> 0",
                              "dqbuf -> -1 EINVAL",
                              "streamon -> 0",
                              "streamoff -> 0",
                              "dqbuf -> -1 EINVAL",
                              "streamon -> 0",
                              "dqbuf -> -1 EAGAIN",  // stream off took buffer 0 back
                              "qbuf -> 0",
                              "qbuf -> 0",
                              "dqbuf -> 0 index=0 bytesused=614400 sequence=0",
                          }));
}

// With no buffer queued no frame can ever arrive, so a blocking dequeue would wait forever. The
// rig answers EIO, and a program that makes this mistake fails its test at once.
TEST(RigQueue, BlockingDescriptorWithNothingQueuedFailsInsteadOfHanging)
{
    ProcessResult r = probeRun({"open-blocking", "sfmt:640:480:RGBP", "reqbufs:mmap:1", "streamon", "dqbuf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out).back(), "dqbuf -> -1 EIO");
}

// In user pointer mode the dequeued buffer carries the address and length the program queued. The
// probe turns the address back into a block number, so block=1 with index=1 shows that the pointer
// came back with its own buffer.
TEST(RigQueue, UserPointerBuffersReturnTheQueuedBlock)
{
    // A frame of 160x120 at 2 bytes a pixel takes 38400 bytes and fits a block of 40960. Of the
    // four buffers just 1 and 3 are queued, so the third dequeue has nothing left to return.
    ProcessResult r = probeRun({"open", "sfmt:160:120:YUYV", "reqbufs:userptr:4", "blocks:40960", "qbuf:1",
                                "qbuf:3", "streamon", "dqbuf", "dqbuf", "dqbuf"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The four lines skipped are those of open, sfmt, reqbufs and blocks.
    EXPECT_EQ(tail(r, 4), (Lines{
                              "qbuf -> 0",
                              "qbuf -> 0",
                              "streamon -> 0",
                              "dqbuf -> 0 index=1 bytesused=38400 sequence=0 block=1 length=ok",
                              "dqbuf -> 0 index=3 bytesused=38400 sequence=1 block=3 length=ok",
                              "dqbuf -> -1 EAGAIN",
                          }));
}

// One misuse of the device: the steps lead up to the bad call, which has to come last because that
// is the line compared.
struct RefusalCase {
    const char* name;
    Lines steps;
    std::string last;  // the last step's line
    // The default lets a case leave its knobs out and run against the rig's ordinary device.
    Knobs knobs = {};
};

// GoogleTest finds this by argument lookup and prints the case's name when a test fails; without
// it the structure would be shown as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RigRefuses : public testing::TestWithParam<RefusalCase> {};

// A refusal must come back as -1 with the right errno while the probe itself still ends with 0.
// Earlier steps are not compared, but a mismatch prints the whole transcript, so a setup step that
// failed can be seen there.
TEST_P(RigRefuses, WhatADriverRefuses)
{
    const RefusalCase& c = GetParam();
    ProcessResult r = probeRun(c.steps, c.knobs);
    ASSERT_EQ(r.status, 0) << r.err;
    // back() on an empty list is undefined, so a probe that printed nothing has to stop the test
    // here.
    ASSERT_FALSE(linesOf(r.out).empty());
    EXPECT_EQ(linesOf(r.out).back(), c.last) << r.out;
}

// Two buffers are granted and mapped, none is queued and the stream is off. Valid indexes are 0
// and 1, which makes 2 the first one out of range.
const Lines kTwoMapped = mmapPrologue(2);

// EBUSY stands for a conflict with what is already set up: a second open, a format change or a
// read while buffers exist, new buffers while streaming. Bad arguments get EINVAL, an unknown
// request ENOTTY and a null argument EFAULT. The trailing 2 in steps such as "streamon:2" is the
// buffer type, V4L2's video output, where capture is 1. MmapPastBuffer asks for 700000 bytes of a
// 614400 byte buffer, and UserPointerBlockTooSmall offers 4096 bytes for a frame of 614400.
INSTANTIATE_TEST_SUITE_P(
    Cases, RigRefuses,
    testing::Values(
        RefusalCase{"QbufIndexPastCount", kTwoMapped + Lines{"qbuf:2"}, "qbuf -> -1 EINVAL"},
        RefusalCase{"QbufTwice", kTwoMapped + Lines{"qbuf:0", "qbuf:0"}, "qbuf -> -1 EINVAL"},
        RefusalCase{"QbufOutputType", kTwoMapped + Lines{"qbuf:0:2"}, "qbuf -> -1 EINVAL"},
        RefusalCase{"QbufOtherMemory", kTwoMapped + Lines{"qbuf:0:1:userptr"}, "qbuf -> -1 EINVAL"},
        RefusalCase{"DqbufOutputType", kTwoMapped + Lines{"qbuf:0", "streamon", "dqbuf:2"}, "dqbuf -> -1 EINVAL"},
        RefusalCase{"QuerybufIndexPastCount", kTwoMapped + Lines{"querybuf:2"}, "querybuf -> -1 EINVAL"},
        RefusalCase{"ReqbufsDmabuf", {"open", "reqbufs:dmabuf:2"}, "reqbufs -> -1 EINVAL"},
        RefusalCase{"ReqbufsOutputType", {"open", "reqbufs:mmap:2:2"}, "reqbufs -> -1 EINVAL"},
        RefusalCase{"ReqbufsWhileStreaming", kTwoMapped + Lines{"streamon", "reqbufs:mmap:2"},
                    "reqbufs -> -1 EBUSY"},
        RefusalCase{"SfmtOutputType", {"open", "sfmt:640:480:RGBP:2"}, "sfmt -> -1 EINVAL"},
        RefusalCase{"SfmtWithBuffers", kTwoMapped + Lines{"sfmt:320:240:RGBP"}, "sfmt -> -1 EBUSY"},
        RefusalCase{"StreamonWithoutBuffers", {"open", "sfmt:640:480:RGBP", "streamon"}, "streamon -> -1 EINVAL"},
        RefusalCase{"StreamonOutputType", kTwoMapped + Lines{"streamon:2"}, "streamon -> -1 EINVAL"},
        RefusalCase{"ReadWithStreamingBuffers", kTwoMapped + Lines{"read:614400"}, "read -> -1 EBUSY"},
        RefusalCase{"MmapPrivate", {"open", "sfmt:640:480:RGBP", "reqbufs:mmap:1", "mmap:0:614400:private"},
                    "mmap -> -1 EINVAL"},
        RefusalCase{"MmapPastBuffer", {"open", "sfmt:640:480:RGBP", "reqbufs:mmap:1", "mmap:0:700000"},
                    "mmap -> -1 EINVAL"},
        RefusalCase{"UserPointerBlockTooSmall",
                    {"open", "sfmt:640:480:RGBP", "reqbufs:userptr:4", "blocks:4096", "qbuf:0"}, "qbuf -> -1 EINVAL"},
        RefusalCase{"UnknownRequest", {"open", "ioctl:0x80045620"}, "ioctl -> -1 ENOTTY"},
        RefusalCase{"BufferRequestWithoutBuffer", kTwoMapped + Lines{"qbuf-null"}, "qbuf-null -> -1 EFAULT"},
        RefusalCase{"SecondOpen", {"open", "open"}, "open -> -1 EBUSY"}));

// One format negotiation. S_FMT succeeds even when the device cannot do what was asked, and the
// program has to read back what it got.
struct FormatCase {
    const char* name;
    std::string request;  // W:H:FOURCC
    // The text the probe prints after "sfmt -> 0 ": size, pixel format, bytes per line, image size
    // and field.
    std::string granted;
    Knobs knobs = {};
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class RigFormat : public testing::TestWithParam<FormatCase> {};

// The step names no field, and the probe then asks for interlaced. The cases here expect field=1,
// V4L2's progressive value, so a program that assumes its request was granted unchanged would be
// wrong about the field too.
TEST_P(RigFormat, GrantsWhatADriverWould)
{
    const FormatCase& c = GetParam();
    ProcessResult r = probeRun({"open", "sfmt:" + c.request}, c.knobs);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out).back(), "sfmt -> 0 " + c.granted);
}

// Bytes per line are width times bytes per pixel, and the image size is that times the height:
// 320x240 GREY gives 320 and 76800, 640x480 RGBP gives 1280 and 614400. YUYV stores pixels in
// pairs, so width 641 drops to 640. Sizes are held between 16x16 and 1920x1080, so 0x8 becomes
// 16x16. A forced stride carries into the image size: 1536 times 480 is 737280. A format the
// device lacks is replaced by YUYV without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, RigFormat,
    testing::Values(
        FormatCase{"Rgb565", "640:480:RGBP", "640x480 RGBP bpl=1280 size=614400 field=1"},
        FormatCase{"Grey", "320:240:GREY", "320x240 GREY bpl=320 size=76800 field=1"},
        FormatCase{"YuyvOddWidth", "641:480:YUYV", "640x480 YUYV bpl=1280 size=614400 field=1"},
        FormatCase{"ClampedLarge", "4000:2000:RGBP", "1920x1080 RGBP bpl=3840 size=4147200 field=1"},
        FormatCase{"ClampedSmall", "0:8:GREY", "16x16 GREY bpl=16 size=256 field=1"},
        FormatCase{"UnsupportedBecomesYuyv", "640:480:MJPG", "640x480 YUYV bpl=1280 size=614400 field=1"},
        FormatCase{"NoFormatBecomesYuyv", "640:480:0", "640x480 YUYV bpl=1280 size=614400 field=1"},
        FormatCase{"ForcedSize", "640:480:RGBP", "320x240 RGBP bpl=640 size=153600 field=1",
                   {{"RIG_SIZE", "320x240"}}},
        FormatCase{"ForcedFormat", "640:480:RGBP", "640x480 GREY bpl=640 size=307200 field=1",
                   {{"RIG_FORMAT", "GREY"}}},
        FormatCase{"ForcedZeroSizes", "640:480:RGBP", "640x480 RGBP bpl=0 size=0 field=1",
                   {{"RIG_BYTESPERLINE", "0"}, {"RIG_SIZEIMAGE", "0"}}},
        FormatCase{"PaddedStride", "640:480:RGBP", "640x480 RGBP bpl=1536 size=737280 field=1",
                   {{"RIG_BYTESPERLINE", "1536"}}}));

// The two knobs change what S_FMT reports and leave the frames alone: the buffer still holds
// 614400 bytes. A program that sizes its work by the reported zeros would therefore fail although
// the picture is there.
TEST(RigFormat, ReportedZeroSizesStillDeliverWholeFrames)
{
    ProcessResult r = probeRun(mmapPrologue(1) + Lines{"qbuf:0", "streamon", "dqbuf"},
                               {{"RIG_BYTESPERLINE", "0"}, {"RIG_SIZEIMAGE", "0"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out).back(), "dqbuf -> 0 index=0 bytesused=614400 sequence=0");
}

// One knob setting, or a few together, with the steps that make its effect visible.
struct KnobCase {
    const char* name;
    // RIG_FAIL takes call:error entries separated by commas, the error as a name or a number, with
    // an optional count after it; without a count the call fails each time. RIG_PARTIAL,
    // RIG_SHORT_READ and RIG_FLAGGED take a trailing count in the same way, there a number of
    // first frames. Sizes are bytes, or a share of the frame with a percent sign.
    Knobs knobs;
    Lines steps;
    // Lines before these are not checked, so a case lists as many as its knob needs to show.
    Lines expected;  // the transcript's last lines
};

void PrintTo(const KnobCase& c, std::ostream* os) { *os << c.name; }

class RigKnobs : public testing::TestWithParam<KnobCase> {};

// The probe's status must be 0 even where the knob makes calls fail, since injected errors are
// reported in the transcript like any other result.
TEST_P(RigKnobs, ChangeWhatTheDeviceDoes)
{
    const KnobCase& c = GetParam();
    // The run gets 20 seconds. Two emulated timeouts of select:15000 would take 30 if they were
    // really slept through, so a rig that waits them out fails here.
    ProcessResult r = probeRun(c.steps, c.knobs, 20);
    ASSERT_EQ(r.status, 0) << r.err;
    Lines all = linesOf(r.out);
    // The comparison below steps back from the end by the expected length, which a shorter
    // transcript could not supply.
    ASSERT_GE(all.size(), c.expected.size()) << r.out;
    EXPECT_EQ(Lines(all.end() - static_cast<long>(c.expected.size()), all.end()), c.expected) << r.out;
}

// Buffers 0, 1 and 2 are queued in index order with the stream on, so up to three dequeues succeed
// without queueing again, and a frame's sequence equals its buffer index.
const Lines kStreaming = mmapPrologue(3) + Lines{"qbuf:0", "qbuf:1", "qbuf:2", "streamon"};

// An injected failure uses up no frame: after EINTR the next dequeue still returns index 0,
// sequence 0. Of a 614400 byte frame, 25% is 153600 and 50% is 307200. BadIndex reports 3, one
// past the last of three buffers. With RIG_CAPS set, caps is the node's own value plus the
// device-caps flag, 0x04000001 giving 0x84000001; RIG_UNION_CAPS replaces it, and device_caps
// reads 0 if that value lacks the flag. The value is read as hexadecimal with or without 0x. A
// buffer's mmap offset is a handle, not a position: buffer 2 has 8192.
INSTANTIATE_TEST_SUITE_P(
    Cases, RigKnobs,
    testing::Values(
        KnobCase{"FailOnceThenBehave", {{"RIG_FAIL", "VIDIOC_DQBUF:EINTR:1"}}, kStreaming + Lines{"dqbuf", "dqbuf"},
                 {"dqbuf -> -1 EINTR", "dqbuf -> 0 index=0 bytesused=614400 sequence=0"}},
        KnobCase{"FailAlways", {{"RIG_FAIL", "VIDIOC_QUERYCAP:ENOTTY"}}, {"open", "querycap", "querycap"},
                 {"querycap -> -1 ENOTTY", "querycap -> -1 ENOTTY"}},
        KnobCase{"FailSelectTwice",
                 {{"RIG_FAIL", "select:EINTR:2,VIDIOC_QBUF:EIO:1"}},
                 mmapPrologue(1) + Lines{"qbuf:0", "qbuf:0", "streamon", "select:0", "select:0", "select:1000"},
                 {"qbuf -> -1 EIO", "qbuf -> 0", "streamon -> 0", "select -> -1 EINTR", "select -> -1 EINTR",
                  "select -> 1 readable"}},
        KnobCase{"FailOpen", {{"RIG_FAIL", "open:EACCES"}}, {"open"}, {"open -> -1 EACCES"}},
        KnobCase{"FailByNumber", {{"RIG_FAIL", "VIDIOC_S_FMT:5"}}, {"open", "sfmt:640:480:RGBP"},
                 {"sfmt -> -1 EIO"}},
        KnobCase{"FailMmapMunmapClose",
                 {{"RIG_FAIL", "mmap:ENOMEM:1,munmap:EINVAL,close:EIO"}},
                 {"open", "sfmt:640:480:RGBP", "reqbufs:mmap:1", "mmap:0", "mmap:0", "munmap:0", "close"},
                 {"mmap -> -1 ENOMEM", "mmap -> 0", "munmap -> -1 EINVAL", "close -> -1 EIO"}},
        KnobCase{"FailRead", {{"RIG_FAIL", "read:EIO"}}, {"open", "sfmt:640:480:RGBP", "read:614400"},
                 {"read -> -1 EIO"}},
        KnobCase{"FailStat", {{"RIG_FAIL", "stat:EACCES:1"}}, {"stat-variants"},
                 {"stat -> -1 EACCES", "lstat -> 0 chr 81:0", "fstatat -> 0 chr 81:0", "__xstat -> 0 chr 81:0",
                  "stat64 -> 0 chr", "statx -> 0 chr 81:0"}},
        // The timeouts come at once: a real one-second sleep per wait would
        // take the 30 seconds asked for and the run would be killed.
        KnobCase{"TimeoutsBeforeTheFirstFrame",
                 {{"RIG_TIMEOUTS", "2"}},
                 kStreaming + Lines{"dqbuf", "select:15000", "dqbuf", "select:15000", "dqbuf", "select:15000", "dqbuf"},
                 {"dqbuf -> -1 EAGAIN", "select -> 0 not-readable", "dqbuf -> -1 EAGAIN", "select -> 0 not-readable",
                  "dqbuf -> -1 EAGAIN", "select -> 1 readable", "dqbuf -> 0 index=0 bytesused=614400 sequence=0"}},
        // Right after a timeout there is still no frame; it comes with the
        // next wait.
        KnobCase{"TimeoutsDelayRead",
                 {{"RIG_TIMEOUTS", "1"}},
                 {"open", "sfmt:640:480:GREY", "read:307200", "select:15000", "read:307200", "select:15000",
                  "read:307200"},
                 {"read -> -1 EAGAIN", "select -> 0 not-readable", "read -> -1 EAGAIN", "select -> 1 readable",
                  "read -> 307200"}},
        KnobCase{"CapsWithoutReadWrite", {{"RIG_CAPS", "0x04000001"}}, {"open", "querycap", "read:100"},
                 {"querycap -> 0 caps=0x84000001 device_caps=0x04000001 driver=rig_v4l2", "read -> -1 EINVAL"}},
        // A metadata node, as uvcvideo makes one beside each camera: the
        // device as a whole captures video, the node does not.
        KnobCase{"UnionCaps", {{"RIG_CAPS", "0x04800000"}, {"RIG_UNION_CAPS", "0x84a00001"}}, {"open", "querycap"},
                 {"querycap -> 0 caps=0x84a00001 device_caps=0x04800000 driver=rig_v4l2"}},
        KnobCase{"UnionCapsWithoutDeviceCaps", {{"RIG_UNION_CAPS", "0x05000001"}}, {"open", "querycap"},
                 {"querycap -> 0 caps=0x05000001 device_caps=0x00000000 driver=rig_v4l2"}},
        // A webcam that lists MJPG first substitutes it for a format it lacks.
        KnobCase{"FormatsListed", {{"RIG_FORMATS", "MJPG,YUYV"}},
                 {"open", "enumfmt", "sfmt:640:480:RGBP", "sfmt:640:480:YUYV"},
                 {"enumfmt -> 0 MJPG,YUYV", "sfmt -> 0 640x480 MJPG bpl=1280 size=614400 field=1",
                  "sfmt -> 0 640x480 YUYV bpl=1280 size=614400 field=1"}},
        KnobCase{"ForcedFormatListedAlone", {{"RIG_FORMAT", "GREY"}}, {"open", "enumfmt"}, {"enumfmt -> 0 GREY"}},
        // A pipeline's node keeps the field asked for and validates it
        // against the source at STREAMON; any field is the source's.
        KnobCase{"PipelineFieldMismatch", {{"RIG_PIPELINE", "none"}},
                 {"open", "sfmt:640:480:YUYV", "reqbufs:mmap:1", "streamon"},
                 {"sfmt -> 0 640x480 YUYV bpl=1280 size=614400 field=4", "reqbufs -> 0 count=1",
                  "streamon -> -1 EPIPE"}},
        KnobCase{"PipelineAnyField", {{"RIG_PIPELINE", "interlaced"}},
                 {"open", "sfmt:640:480:YUYV:1:0", "reqbufs:mmap:1", "streamon"},
                 {"sfmt -> 0 640x480 YUYV bpl=1280 size=614400 field=4", "reqbufs -> 0 count=1", "streamon -> 0"}},
        KnobCase{"PipelineSizeMismatch", {{"RIG_PIPELINE", "none"}},
                 {"open", "sfmt:320:240:YUYV:1:0", "reqbufs:mmap:1", "streamon"},
                 {"sfmt -> 0 320x240 YUYV bpl=640 size=153600 field=1", "reqbufs -> 0 count=1",
                  "streamon -> -1 EPIPE"}},
        KnobCase{"CapsWithoutStreaming", {{"RIG_CAPS", "1000001"}}, {"open", "reqbufs:mmap:2"},
                 {"reqbufs -> -1 EINVAL"}},
        KnobCase{"NoCrop", {{"RIG_CROP", "nocrop"}}, {"open", "cropcap"}, {"cropcap -> -1 EINVAL"}},
        KnobCase{"NoBuffersGranted", {{"RIG_BUFFERS", "0"}}, {"open", "reqbufs:mmap:2", "streamon"},
                 {"reqbufs -> 0 count=0", "streamon -> -1 EINVAL"}},
        KnobCase{"ThreeBuffersGranted", {{"RIG_BUFFERS", "3"}}, {"open", "reqbufs:mmap:2", "querybuf:2"},
                 {"reqbufs -> 0 count=3", "querybuf -> 0 length=614400 offset=8192"}},
        KnobCase{"BadIndex", {{"RIG_BAD_INDEX", "1"}}, kStreaming + Lines{"dqbuf"},
                 {"dqbuf -> 0 index=3 bytesused=614400 sequence=0"}},
        KnobCase{"BadUserPointerAddress",
                 {{"RIG_BAD_USERPTR", "addr"}},
                 {"open", "sfmt:160:120:RGBP", "reqbufs:userptr:4", "blocks:40960", "qbuf:0", "streamon", "dqbuf"},
                 {"dqbuf -> 0 index=0 bytesused=38400 sequence=0 block=-1 length=ok"}},
        KnobCase{"BadUserPointerLength",
                 {{"RIG_BAD_USERPTR", "len"}},
                 {"open", "sfmt:160:120:RGBP", "reqbufs:userptr:4", "blocks:40960", "qbuf:0", "streamon", "dqbuf"},
                 {"dqbuf -> 0 index=0 bytesused=38400 sequence=0 block=0 length=bad"}},
        KnobCase{"ShortRead", {{"RIG_SHORT_READ", "100"}}, {"open", "sfmt:640:480:RGBP", "read:614400", "read:614400"},
                 {"read -> 100", "read -> 100"}},
        KnobCase{"ShortReadFirstFrames",
                 {{"RIG_SHORT_READ", "50%:2"}},
                 {"open", "sfmt:640:480:RGBP", "read:614400", "read:614400", "read:614400"},
                 {"read -> 307200", "read -> 307200", "read -> 614400"}},
        KnobCase{"FlaggedFirstFrame", {{"RIG_FLAGGED", "top:10:1"}}, kStreaming + Lines{"dqbuf", "dqbuf"},
                 {"dqbuf -> 0 index=0 bytesused=614400 sequence=0 error",
                  "dqbuf -> 0 index=1 bytesused=614400 sequence=1"}},
        KnobCase{"FlaggedEveryFrame", {{"RIG_FLAGGED", "bottom:30"}}, kStreaming + Lines{"dqbuf", "dqbuf"},
                 {"dqbuf -> 0 index=0 bytesused=614400 sequence=0 error",
                  "dqbuf -> 0 index=1 bytesused=614400 sequence=1 error"}},
        KnobCase{"PartialFirstFrames", {{"RIG_PARTIAL", "25%:2"}}, kStreaming + Lines{"dqbuf", "dqbuf", "dqbuf"},
                 {"dqbuf -> 0 index=0 bytesused=153600 sequence=0", "dqbuf -> 0 index=1 bytesused=153600 sequence=1",
                  "dqbuf -> 0 index=2 bytesused=614400 sequence=2"}},
        KnobCase{"PartialEveryFrame", {{"RIG_PARTIAL", "0"}}, kStreaming + Lines{"dqbuf", "dqbuf"},
                 {"dqbuf -> 0 index=0 bytesused=0 sequence=0", "dqbuf -> 0 index=1 bytesused=0 sequence=1"}},
        KnobCase{"OtherDevicePath",
                 {{"RIG_DEVICE", "/dev/video7"}},
                 {"open", "stat-variants:/dev/video7"},
                 {"open -> 0", "stat -> 0 chr 81:0", "lstat -> 0 chr 81:0", "fstatat -> 0 chr 81:0",
                  "__xstat -> 0 chr 81:0", "stat64 -> 0 chr", "statx -> 0 chr 81:0", "fstat -> 0 chr 81:0"}}));

// Which open function a program calls depends on how it was built, for example with large file
// support or fortified headers, so the rig has to catch each of these.
TEST(RigSymbols, EveryOpenVariantReachesTheCamera)
{
    // A successful open alone could have reached some other device. The querycap after it names
    // rig_v4l2 as the driver, which proves that the descriptor belongs to the emulated camera.
    for (const char* variant : {"open", "open64", "__open_2", "openat"}) {
        ProcessResult r = probeRun({variant, "querycap"});
        ASSERT_EQ(r.status, 0) << r.err;
        // 0x05000001 is video capture with both read and streaming; the whole device's caps add
        // the device-caps flag, 0x80000000.
        EXPECT_EQ(linesOf(r.out), (Lines{std::string(variant) + " -> 0",
                                         "querycap -> 0 caps=0x85000001 device_caps=0x05000001 driver=rig_v4l2"}));
    }
}

// The rig stands in front of the stat family for the whole process, so a path other than the
// camera's must still get the system's own answer: a regular file with device number 0:0, where
// the camera shows as chr 81:0, or ENOENT for a path that does not exist.
TEST(RigSymbols, OtherPathsPassThroughUntouched)
{
    char path[] = "/tmp/rig-passthrough-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Just the path is needed; mkstemp is used to make a file that surely exists under a name of
    // its own.
    close(fd);
    ProcessResult r = probeRun({std::string("stat-variants:") + path, "stat-variants:/nonexistent/rig"});
    // Removed before the assertions, because a failed ASSERT returns from the test and would leave
    // the file behind.
    unlink(path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out), (Lines{"stat -> 0 reg 0:0", "lstat -> 0 reg 0:0", "fstatat -> 0 reg 0:0",
                                     "__xstat -> 0 reg 0:0", "stat64 -> 0 other", "statx -> 0 other 0:0",
                                     "stat -> -1 ENOENT", "lstat -> -1 ENOENT", "fstatat -> -1 ENOENT",
                                     "__xstat -> -1 ENOENT", "stat64 -> -1 ENOENT", "statx -> -1 ENOENT"}));
}

// Under the rig the sanitizer still checks the buffers a program hands to
// the emulated calls.
TEST(RigSymbols, SanitizerStillChecksWhatTheCameraWrites)
{
    // Without the sanitizer nothing would stop the write past the block, so the step must not run
    // at all; GTEST_SKIP returns from the test.
    if (!RIG_TESTS_SANITIZED)
        GTEST_SKIP() << "needs the sanitizer build";
    // A 64x48 GREY frame is 3072 bytes, read into a block of 1000. The rig fills the buffer in
    // place of the kernel, and the overrun has to be caught as it would be for a real read.
    ProcessResult r = probeRun({"open", "sfmt:64:48:GREY", "read-into:1000:3072"});
    // Here the probe is meant to die. The report's text is checked as well, since a nonzero status
    // alone could come from a failed step.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("heap-buffer-overflow"), std::string::npos) << r.err;
}

// The program opens its usual port path, and the rig leads that open to the pseudo-terminal named
// by RIG_SERIAL_TARGET, whose other end the test reads.
TEST(RigSerial, PortPathGoesToThePseudoTerminal)
{
    PtyPeer peer;
    // The doubled backslashes reach the probe as the escapes \r and \n, which it decodes itself:
    // five characters and two control bytes make the 7 in "serial -> 7".
    ProcessResult r = probeRun({"serial:D,0,0\\r\\n"}, {{"RIG_SERIAL_TARGET", peer.slavePath()}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out), Lines{"serial -> 7"});
    // The bytes must arrive unchanged. A terminal left with output processing on would turn the
    // newline into \r\n and deliver one byte more.
    EXPECT_EQ(peer.receiveAll(0.5), "D,0,0\r\n");
}

// The log records calls, not probe steps: the 15 steps below give 17 lines, because cropcap also
// sets the crop and mmap first queries the buffer. Refused calls are logged too, with their errno.
TEST(RigLog, OneLinePerCameraCall)
{
    char path[] = "/tmp/rig-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Buffer 5 does not exist and the second dqbuf finds the queue empty, so both kinds of failure
    // appear in the log.
    ProcessResult r = probeRun({"open", "querycap", "cropcap", "sfmt:640:480:0", "reqbufs:mmap:2", "mmap:0",
                                "qbuf:0", "qbuf:5", "streamon", "select:1000", "dqbuf", "dqbuf", "streamoff",
                                "munmap:0", "close"},
                               {{"RIG_LOG", path}});
    // The log is read after the probe has ended, when it is complete.
    std::ifstream in(path);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed ahead of the assertions, which may leave the test early.
    unlink(path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole log is compared, so an extra line fails as surely as a missing one. A failed DQBUF
    // has no index to show, as no buffer came back.
    EXPECT_EQ(linesOf(log), (Lines{
                                "open O_RDWR|O_NONBLOCK -> 0",
                                "VIDIOC_QUERYCAP -> 0",
                                "VIDIOC_CROPCAP -> 0",
                                "VIDIOC_S_CROP -> 0",
                                "VIDIOC_S_FMT 640x480 0x00000000 interlaced -> 0",
                                "VIDIOC_REQBUFS memory=mmap count=2 -> 0",
                                "VIDIOC_QUERYBUF index=0 -> 0",
                                "mmap len=614400 offset=0 -> 0",
                                "VIDIOC_QBUF index=0 -> 0",
                                "VIDIOC_QBUF index=5 -> -1 EINVAL",
                                "VIDIOC_STREAMON -> 0",
                                "select -> 1",
                                "VIDIOC_DQBUF index=0 -> 0",
                                "VIDIOC_DQBUF -> -1 EAGAIN",
                                "VIDIOC_STREAMOFF -> 0",
                                "munmap len=614400 -> 0",
                                "close -> 0",
                            }));
}

// A mistyped knob that was ignored would let a test pass against an ordinary device without
// exercising its fault. The rig therefore has to end the run with status 2 and a message.
TEST(RigKnobErrors, BadValueStopsTheRunLoudly)
{
    // Each value breaks one rule: an unknown call or error name, a size without a height, a word
    // for a number, a share above 100 percent, a field too many or too few, a format code of five
    // letters. The single step is open, so knobs for later calls such as select must be checked
    // before those calls are made.
    for (const Knobs& knobs : {Knobs{{"RIG_FAIL", "VIDIOC_NOPE:EIO"}}, Knobs{{"RIG_FAIL", "select:ENOPE"}},
                               Knobs{{"RIG_SIZE", "640"}}, Knobs{{"RIG_BUFFERS", "many"}},
                               Knobs{{"RIG_FLAGGED", "left:10"}}, Knobs{{"RIG_FLAGGED", "top:101"}},
                               Knobs{{"RIG_FLAGGED", "top"}}, Knobs{{"RIG_PARTIAL", "120%"}},
                               Knobs{{"RIG_PARTIAL", "100:x"}}, Knobs{{"RIG_SHORT_READ", "1:2:3"}},
                               Knobs{{"RIG_IMAGE", "/nonexistent.png"}}, Knobs{{"RIG_FORMATS", "YUYV,MJPEG"}},
                               Knobs{{"RIG_PIPELINE", "progressive"}}, Knobs{{"RIG_UNION_CAPS", "caps"}},
                               Knobs{{"RIG_EXPOSURE", "dim:3"}}, Knobs{{"RIG_EXPOSURE", "dark"}},
                               Knobs{{"RIG_EXPOSURE", "dark:-1"}}, Knobs{{"RIG_FIRST_FRAME", "0.5"}},
                               Knobs{{"RIG_IMAGE_LIVE", "yes"}}}) {
        ProcessResult r = probeRun({"open"}, knobs);
        // Each set holds a single knob, so its first entry names the value that was wrongly
        // accepted.
        EXPECT_EQ(r.status, 2) << knobs[0].first << "=" << knobs[0].second;
        // The message must open standard error with the rig's prefix, which shows that the rig
        // stopped the run and not the probe or a crash.
        EXPECT_EQ(r.err.rfind("rig_v4l2: ", 0), 0u) << r.err;
    }
}

}  // namespace
