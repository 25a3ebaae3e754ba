// The camera path of the real program, run on the virtual camera rig: every
// failure it reports, the size negotiation, and whole runs by each I/O method.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/emulation.h"
#include "tests/support/pty_peer.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "vision/pixel_formats.h"

namespace {

const std::string kProgram = CIRCLE_STEER_BINARY;
// The rig library, behind the sanitizer runtime in a sanitizer build.
const std::string kRigPreload = RIG_PRELOAD;
const std::string kRigLibrary = RIG_LIBRARY;
const std::string kRequeueFault = REQUEUE_FAULT_LIBRARY;
const std::string kRequeueFaultKnob = "CAPTURE_QBUF_FAIL_AFTER";
const std::string kSerialPort = CIRCLE_STEER_SERIAL_PORT;
constexpr bool kSanitized = CIRCLE_STEER_SANITIZED;
const std::string kDevice = "/dev/video0";

using Env = std::vector<std::pair<std::string, std::string>>;

// What one frame handled on the rig's plain grey picture leaves behind.
const std::string kFrameOut = "Circles detected: 0\n";
const std::string kFrameErr = "No cirlces detected!\n";
const std::string kStop = "D,0,0\r\n";

struct RigRun {
    ProcessResult result;
    std::string serial;             // what the drive controller received
    std::vector<std::string> log;   // the camera calls, one per line
    bool snapshot = false;          // img1.jpg written
};

// Allocations beyond what the machine could give must fail for the
// out-of-memory cases: an address space limit, or under the sanitizer
// (which needs a huge address space of its own) its allocation ceiling.
std::vector<std::string> memoryLimited(const std::vector<std::string>& argv)
{
    // A 32-bit process cannot hold these blocks whatever the limit; and an
    // emulated one needs a large address space for its emulator.
    if (kSanitized || sizeof(void*) < 8)
        return argv;
    std::vector<std::string> wrapped = {"/bin/sh", "-c", "ulimit -v 1000000 && exec \"$0\" \"$@\""};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// The sanitizer's allocator announces each allocation it refuses.
std::string withoutAllocatorWarnings(const std::string& err)
{
    std::string kept;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(start, end - start);
        if (line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos)
            kept += line;
        start = end;
    }
    return kept;
}

// Runs the program on the rig with the given options (-o is added) and rig
// settings, with a pseudo-terminal as the drive controller.
RigRun rigRun(const std::vector<std::string>& args, const Env& rig, bool lowMemory = false)
{
    TempDir dir("capture");
    PtyPeer pty;
    const std::string logPath = dir.path() + "/rig.log";

    // The re-queue fault goes in front of the rig, when a case asks for it.
    std::string preload = kRigPreload;
    for (const auto& [name, value] : rig)
        if (name == kRequeueFaultKnob)
            preload.insert(preload.rfind(kRigLibrary), kRequeueFault + ":");

    std::string asan = "verify_asan_link_order=0";
    if (lowMemory)
        asan += ":allocator_may_return_null=1:max_allocation_size_mb=1000";
    ProcessOptions options;
    options.workdir = dir.path();
    options.timeoutSeconds = 30;
    options.env = {{"LD_PRELOAD", preload},
                   {"ASAN_OPTIONS", asan},
                   {"RIG_DEVICE", kDevice},
                   {"RIG_SERIAL_PATH", kSerialPort},
                   {"RIG_SERIAL_TARGET", pty.slavePath()},
                   {"RIG_LOG", logPath}};
    options.env.insert(options.env.end(), rig.begin(), rig.end());

    std::vector<std::string> argv = {kProgram, "-o", "x"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (lowMemory)
        argv = memoryLimited(argv);

    // What the program sent waits in the pseudo-terminal until read. (No
    // reader thread: a child forked beside one could deadlock in malloc.)
    RigRun run;
    run.result = processRun(argv, options);
    run.serial = pty.receiveAll(0.05);
    if (lowMemory && kSanitized)
        run.result.err = withoutAllocatorWarnings(run.result.err);

    std::ifstream log(logPath);
    for (std::string line; std::getline(log, line);)
        run.log.push_back(line);
    run.snapshot = std::filesystem::exists(dir.path() + "/img1.jpg");
    return run;
}

std::string repeated(const std::string& s, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += s;
    return all;
}

// The log lines of the calls that start with one of the given names.
std::vector<std::string> logOf(const RigRun& run, const std::vector<std::string>& calls)
{
    std::vector<std::string> picked;
    for (const auto& line : run.log)
        for (const auto& call : calls)
            if (line.rfind(call + " ", 0) == 0) {
                picked.push_back(line);
                break;
            }
    return picked;
}

template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& param)
{
    return param.param.name;
}

std::string logText(const RigRun& run)
{
    std::string all;
    for (const auto& line : run.log)
        all += line + "\n";
    return all;
}

// ---------------------------------------------------------------------------
// Every way the camera path fails: one line on standard error and status 1,
// or the assertion that aborts.

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    Env rig;
    std::string line;              // the last line on standard error
    int framesBefore = 0;          // frames handled before the failure
    const char* assertion = nullptr;  // set: the process aborts with this check
    bool lowMemory = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CaptureFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CaptureFailure, ReportsAndEnds)
{
    const FailureCase& c = GetParam();
    if (std::string(c.name) == "dev_null" && underUserEmulation())
        GTEST_SKIP() << "qemu-user answers a V4L2 request on a device it does not know with ENOSYS, "
                        "where the kernel says ENOTTY";
    RigRun run = rigRun(c.args, c.rig, c.lowMemory);
    const ProcessResult& r = run.result;

    EXPECT_EQ(r.out, repeated(kFrameOut, c.framesBefore));
    EXPECT_EQ(run.serial, repeated(kStop, c.framesBefore));
    if (c.assertion) {
        EXPECT_EQ(r.signal, SIGABRT) << r.err;
        EXPECT_NE(r.err.find(std::string("Assertion `") + c.assertion + "' failed."),
                  std::string::npos)
            << r.err;
        return;
    }
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, repeated(kFrameErr, c.framesBefore) + c.line) << logText(run);
}

const Env kNoCaps = {{"RIG_CAPS", "0x05000000"}};
const Env kNoStreaming = {{"RIG_CAPS", "0x01000001"}};
const Env kNoReadWrite = {{"RIG_CAPS", "0x04000001"}};

Env fail(const std::string& fault) { return {{"RIG_FAIL", fault}}; }

INSTANTIATE_TEST_SUITE_P(
    DeviceOpen, CaptureFailure,
    testing::Values(
        FailureCase{"missing_path", {"-d", "/nonexistent/video9"}, {},
                    "Cannot identify '/nonexistent/video9': 2, No such file or directory\n"},
        FailureCase{"regular_file", {"-d", "/etc/passwd"}, {}, "/etc/passwd is no device\n"},
        FailureCase{"directory", {"-d", "/tmp"}, {}, "/tmp is no device\n"},
        FailureCase{"open_fails", {}, fail("open:EACCES"),
                    "Cannot open '/dev/video0': 13, Permission denied\n"}),
    caseName<FailureCase>);

INSTANTIATE_TEST_SUITE_P(
    DeviceInit, CaptureFailure,
    testing::Values(
        // A real character device that knows no V4L2 request at all.
        FailureCase{"dev_null", {"-d", "/dev/null"}, {},
                    "VIDIOC_QUERYCAP error 25, Inappropriate ioctl for device\n"},
        FailureCase{"querycap_einval", {}, fail("VIDIOC_QUERYCAP:EINVAL"),
                    "/dev/video0 is no V4L2 device\n"},
        FailureCase{"querycap_eio", {}, fail("VIDIOC_QUERYCAP:EIO"),
                    "VIDIOC_QUERYCAP error 5, Input/output error\n"},
        FailureCase{"no_capture", {}, kNoCaps, "/dev/video0 is no video capture device\n"},
        // The node's own capabilities count, not the device's union: a
        // webcam's metadata node, and a node that cannot stream on a device
        // another node of which can.
        FailureCase{"metadata_node", {}, {{"RIG_CAPS", "0x04800000"}, {"RIG_UNION_CAPS", "0x84a00001"}},
                    "/dev/video0 is no video capture device\n"},
        FailureCase{"node_without_streaming", {"-m"},
                    {{"RIG_CAPS", "0x01000001"}, {"RIG_UNION_CAPS", "0x85000001"}},
                    "/dev/video0 does not support streaming i/o\n"},
        FailureCase{"read_without_readwrite", {"-r"}, kNoReadWrite,
                    "/dev/video0 does not support read i/o\n"},
        FailureCase{"mmap_without_streaming", {"-m"}, kNoStreaming,
                    "/dev/video0 does not support streaming i/o\n"},
        FailureCase{"userptr_without_streaming", {"-u"}, kNoStreaming,
                    "/dev/video0 does not support streaming i/o\n"},
        FailureCase{"s_fmt_fails", {}, fail("VIDIOC_S_FMT:EINVAL"),
                    "VIDIOC_S_FMT error 22, Invalid argument\n"}),
    caseName<FailureCase>);

INSTANTIATE_TEST_SUITE_P(
    BufferSetUp, CaptureFailure,
    testing::Values(
        FailureCase{"read_block_out_of_memory", {"-r"}, {{"RIG_SIZEIMAGE", "4000000000"}},
                    "Out of memory\n", 0, nullptr, true},
        FailureCase{"mmap_reqbufs_einval", {"-m"}, fail("VIDIOC_REQBUFS:EINVAL"),
                    "/dev/video0 does not support memory mapping\n"},
        FailureCase{"mmap_reqbufs_ebusy", {"-m"}, fail("VIDIOC_REQBUFS:EBUSY"),
                    "VIDIOC_REQBUFS error 16, Device or resource busy\n"},
        FailureCase{"mmap_table_out_of_memory", {"-m"}, {{"RIG_BUFFERS", "4000000000"}},
                    "Out of memory\n", 0, nullptr, true},
        FailureCase{"querybuf_fails", {"-m"}, fail("VIDIOC_QUERYBUF:EINVAL"),
                    "VIDIOC_QUERYBUF error 22, Invalid argument\n"},
        FailureCase{"mmap_fails", {"-m"}, fail("mmap:ENOMEM"),
                    "mmap error 12, Cannot allocate memory\n"},
        FailureCase{"userptr_reqbufs_einval", {"-u"}, fail("VIDIOC_REQBUFS:EINVAL"),
                    "/dev/video0 does not support user pointer i/o\n"},
        FailureCase{"userptr_reqbufs_eio", {"-u"}, fail("VIDIOC_REQBUFS:EIO"),
                    "VIDIOC_REQBUFS error 5, Input/output error\n"},
        FailureCase{"userptr_block_out_of_memory", {"-u"}, {{"RIG_SIZEIMAGE", "4000000000"}},
                    "Out of memory\n", 0, nullptr, true},
        // Rounded up to whole pages this no longer fits a buffer length.
        FailureCase{"userptr_size_beyond_32_bits", {"-u"}, {{"RIG_SIZEIMAGE", "4294967295"}},
                    "Out of memory\n"}),
    caseName<FailureCase>);

INSTANTIATE_TEST_SUITE_P(
    Streaming, CaptureFailure,
    testing::Values(
        FailureCase{"mmap_first_qbuf", {"-m"}, fail("VIDIOC_QBUF:EINVAL:1"),
                    "VIDIOC_QBUF error 22, Invalid argument\n"},
        FailureCase{"userptr_first_qbuf", {"-u"}, fail("VIDIOC_QBUF:EIO:1"),
                    "VIDIOC_QBUF error 5, Input/output error\n"},
        FailureCase{"streamon", {"-m"}, fail("VIDIOC_STREAMON:EIO"),
                    "VIDIOC_STREAMON error 5, Input/output error\n"},
        // A media pipeline whose source streams another size.
        FailureCase{"pipeline_mismatch", {"-m", "-f", "1", "-W", "320", "-H", "240"},
                    {{"RIG_PIPELINE", "none"}},
                    "/dev/video0 cannot stream 320x240 YUYV: the sizes, formats or fields along its "
                    "media pipeline do not match (VIDIOC_STREAMON error 32, Broken pipe); set them "
                    "with media-ctl -V\n"},
        // A grant of no buffers leaves nothing to stream with.
        FailureCase{"mmap_no_buffers", {"-m"}, {{"RIG_BUFFERS", "0"}},
                    "VIDIOC_STREAMON error 22, Invalid argument\n"},
        FailureCase{"read_eio", {"-r"}, fail("read:EIO"), "read error 5, Input/output error\n"},
        // An interrupted read is not repeated.
        FailureCase{"read_eintr", {"-r"}, fail("read:EINTR:1"),
                    "read error 4, Interrupted system call\n"},
        FailureCase{"mmap_dqbuf", {"-m"}, fail("VIDIOC_DQBUF:EIO"),
                    "VIDIOC_DQBUF error 5, Input/output error\n"},
        FailureCase{"userptr_dqbuf", {"-u"}, fail("VIDIOC_DQBUF:ENODEV"),
                    "VIDIOC_DQBUF error 19, No such device\n"},
        FailureCase{"mmap_bad_index", {"-m"}, {{"RIG_BAD_INDEX", "1"}}, "", 0,
                    "buf.index < n_buffers"},
        FailureCase{"userptr_bad_address", {"-u"}, {{"RIG_BAD_USERPTR", "addr"}}, "", 0,
                    "i < n_buffers"},
        FailureCase{"userptr_bad_length", {"-u"}, {{"RIG_BAD_USERPTR", "len"}}, "", 0,
                    "i < n_buffers"},
        // The handled frame's buffer cannot be given back.
        FailureCase{"mmap_requeue", {"-m"}, {{kRequeueFaultKnob, "2"}},
                    "VIDIOC_QBUF error 5, Input/output error\n", 1},
        FailureCase{"userptr_requeue", {"-u"}, {{kRequeueFaultKnob, "4"}},
                    "VIDIOC_QBUF error 5, Input/output error\n", 1}),
    caseName<FailureCase>);

INSTANTIATE_TEST_SUITE_P(
    Release, CaptureFailure,
    testing::Values(
        FailureCase{"mmap_streamoff", {"-m"}, fail("VIDIOC_STREAMOFF:EIO"),
                    "VIDIOC_STREAMOFF error 5, Input/output error\n", 1},
        FailureCase{"userptr_streamoff", {"-u"}, fail("VIDIOC_STREAMOFF:EBUSY"),
                    "VIDIOC_STREAMOFF error 16, Device or resource busy\n", 1},
        FailureCase{"munmap", {"-m"}, fail("munmap:EINVAL"),
                    "munmap error 22, Invalid argument\n", 1},
        FailureCase{"close", {"-m"}, fail("close:EIO"), "close error 5, Input/output error\n",
                    1}),
    caseName<FailureCase>);

// A camera that substitutes another pixel format, or is asked for none,
// would have its frames read in the wrong layout. The line lists what the
// node offers and the -f values that read it.
INSTANTIATE_TEST_SUITE_P(
    PixelFormat, CaptureFailure,
    testing::Values(
        FailureCase{"rgb565_refused", {}, {{"RIG_FORMAT", "YUYV"}},
                    "/dev/video0 cannot deliver pixel format RGBP; it offers YUYV: -f 1 reads YUYV\n"},
        FailureCase{"yuyv_refused", {"-f", "1", "-r"}, {{"RIG_FORMAT", "GREY"}},
                    "/dev/video0 cannot deliver pixel format YUYV; it offers GREY: -f 2 reads GREY\n"},
        FailureCase{"grey_refused", {"-f", "2", "-u"}, {{"RIG_FORMAT", "RGBP"}},
                    "/dev/video0 cannot deliver pixel format GREY; it offers RGBP: -f 0 reads RGBP\n"},
        // Not the format substituted: every one listed, in the node's order.
        FailureCase{"webcam_mjpg_first", {}, {{"RIG_FORMATS", "MJPG,YUYV"}},
                    "/dev/video0 cannot deliver pixel format RGBP; it offers MJPG, YUYV: -f 1 reads YUYV\n"},
        // Listed but not granted: no use asking for it again.
        FailureCase{"listed_yet_refused", {}, {{"RIG_FORMATS", "GREY,RGBP,YUYV"}, {"RIG_FORMAT", "GREY"}},
                    "/dev/video0 cannot deliver pixel format RGBP; it offers GREY, RGBP, YUYV: "
                    "-f 2 reads GREY, -f 1 reads YUYV\n"},
        FailureCase{"nothing_readable", {}, {{"RIG_FORMAT", "0x00000001"}},
                    "/dev/video0 cannot deliver pixel format RGBP; it offers 0x00000001: "
                    "no other format that -f reads\n"},
        FailureCase{"no_format_asked", {"-f", "99"}, {{"RIG_FORMATS", "MJPG,GREY"}},
                    "/dev/video0 cannot deliver pixel format 0x00000000; it offers MJPG, GREY: "
                    "-f 2 reads GREY\n"},
        // Without the node's list, the format it granted is all there is.
        FailureCase{"list_fails", {}, {{"RIG_FORMAT", "YUYV"}, {"RIG_FAIL", "VIDIOC_ENUM_FMT:ENOTTY"}},
                    "/dev/video0 cannot deliver pixel format RGBP; it grants YUYV and cannot list its "
                    "formats (VIDIOC_ENUM_FMT error 25, Inappropriate ioctl for device): -f 1 reads YUYV\n"},
        FailureCase{"list_empty", {}, {{"RIG_FORMATS", "MJPG"}, {"RIG_FAIL", "VIDIOC_ENUM_FMT:EINVAL"}},
                    "/dev/video0 cannot deliver pixel format RGBP; it grants MJPG and lists no formats: "
                    "no other format that -f reads\n"}),
    caseName<FailureCase>);

// Each format the program reads gets its -f value in the line, those added
// to the table later too: the line is made from the program's own table.
TEST(FormatRefusal, NamesTheValueOfEveryFormatTheProgramReads)
{
    for (const PixelFormat& format : pixelFormatsAll()) {
        const uint32_t c = format.fourcc;
        const std::string code = {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF),
                                  char((c >> 24) & 0xFF)};
        RigRun run = rigRun({"-f", "99"}, {{"RIG_FORMATS", "MJPG," + code}});
        EXPECT_EQ(run.result.status, 1) << code;
        EXPECT_EQ(run.result.err, "/dev/video0 cannot deliver pixel format 0x00000000; it offers MJPG, " +
                                      code + ": -f " + std::to_string(format.option) + " reads " + code +
                                      "\n");
    }
}

// Sizes no buffer could be allocated for correctly.
INSTANTIATE_TEST_SUITE_P(
    FrameSize, CaptureFailure,
    testing::Values(
        FailureCase{"beyond_32_bits", {"-r"}, {{"RIG_SIZE", "70000x70000"}},
                    "/dev/video0 grants an unusable frame: 70000 x 70000 pixels, "
                    "140000 bytes per line\n"},
        FailureCase{"image_of_4_gib", {"-u"},
                    {{"RIG_SIZE", "16384x16384"}, {"RIG_BYTESPERLINE", "262144"}},
                    "/dev/video0 grants an unusable frame: 16384 x 16384 pixels, "
                    "262144 bytes per line\n"},
        // Rows that fit, but not with NV12's chroma plane after them.
        FailureCase{"planes_beyond_32_bits", {"-r", "-f", "6"},
                    {{"RIG_SIZE", "16384x131071"}, {"RIG_BYTESPERLINE", "32768"}},
                    "/dev/video0 grants an unusable frame: 16384 x 131071 pixels, "
                    "32768 bytes per line\n"},
        FailureCase{"line_beyond_32_bits", {"-r"},
                    {{"RIG_BYTESPERLINE", "4294967295"}},
                    "/dev/video0 grants an unusable frame: 640 x 480 pixels, "
                    "4294967295 bytes per line\n"},
        // The frame handler reads a whole frame from the mapping.
        FailureCase{"mapped_buffer_short", {"-m"}, {{"RIG_SIZEIMAGE", "614399"}},
                    "/dev/video0 gives buffer 0 only 614399 bytes, a frame needs 614400\n"},
        FailureCase{"mapped_grey_buffer_short", {"-m", "-f", "2"}, {{"RIG_SIZEIMAGE", "1000"}},
                    "/dev/video0 gives buffer 0 only 1000 bytes, a frame needs 307200\n"}),
    caseName<FailureCase>);

// ---------------------------------------------------------------------------
// The size the driver grants: taken over with one line each, width first.

struct SizeCase {
    const char* name;
    std::vector<std::string> args;
    Env rig;
    std::string lines;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeTakeOver : public testing::TestWithParam<SizeCase> {};

// The buffer request fails on purpose: the lines stand alone before it.
TEST_P(SizeTakeOver, LinesBeforeBufferSetUp)
{
    const SizeCase& c = GetParam();
    Env rig = c.rig;
    rig.push_back({"RIG_FAIL", "VIDIOC_REQBUFS:EIO"});
    std::vector<std::string> args = c.args;
    args.push_back("-m");
    RigRun run = rigRun(args, rig);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, c.lines + "VIDIOC_REQBUFS error 5, Input/output error\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SizeTakeOver,
    testing::Values(
        SizeCase{"granted_as_asked", {}, {}, ""},
        SizeCase{"asked_size_granted", {"-W", "320", "-H", "240"}, {}, ""},
        SizeCase{"both_changed", {}, {{"RIG_SIZE", "320x240"}},
                 "Image width set to 320 by device /dev/video0.\n"
                 "Image height set to 240 by device /dev/video0.\n"},
        SizeCase{"height_only", {}, {{"RIG_SIZE", "640x240"}},
                 "Image height set to 240 by device /dev/video0.\n"},
        SizeCase{"width_only", {"-W", "800"}, {{"RIG_SIZE", "640x480"}},
                 "Image width set to 640 by device /dev/video0.\n"},
        // The driver clamps what it cannot do.
        SizeCase{"zero_width_clamped", {"-W", "abc", "-H", "5000"}, {},
                 "Image width set to 16 by device /dev/video0.\n"
                 "Image height set to 1080 by device /dev/video0.\n"}),
    caseName<SizeCase>);

// ---------------------------------------------------------------------------
// Whole runs: frames captured and handled, buffers queued again, streaming
// stopped, buffers released, device closed, status 0.

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    Env rig;
    int frames = 1;
    std::string sizeLines{};  // the size take-over, before the frames
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class CompleteRun : public testing::TestWithParam<RunCase> {};

TEST_P(CompleteRun, HandlesFramesAndReleasesTheCamera)
{
    const RunCase& c = GetParam();
    RigRun run = rigRun(c.args, c.rig);
    const ProcessResult& r = run.result;
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // Every frame reached the handler and the drive controller; the camera
    // path itself had nothing more to say.
    EXPECT_EQ(r.out, repeated(kFrameOut, c.frames));
    EXPECT_EQ(r.err, c.sizeLines + repeated(kFrameErr, c.frames));
    EXPECT_EQ(run.serial, repeated(kStop, c.frames));
    EXPECT_TRUE(run.snapshot);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "close -> 0") << logText(run);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompleteRun,
    testing::Values(
        RunCase{"read", {"-r"}, {}},
        RunCase{"mmap", {"-m"}, {}},
        RunCase{"userptr", {"-u"}, {}},
        RunCase{"yuyv", {"-f", "1"}, {}},
        // Each method needs only its own capability.
        RunCase{"read_without_streaming", {"-r"}, {{"RIG_CAPS", "0x01000001"}}},
        RunCase{"mmap_without_readwrite", {"-m"}, {{"RIG_CAPS", "0x04000001"}}},
        // A driver without V4L2_CAP_DEVICE_CAPS leaves device_caps cleared.
        RunCase{"no_device_caps", {}, {{"RIG_UNION_CAPS", "0x05000001"}}},
        // A pipeline streams the field its driver chooses.
        RunCase{"pipeline_progressive", {"-m", "-f", "1"}, {{"RIG_PIPELINE", "none"}}},
        RunCase{"pipeline_interlaced", {"-u", "-f", "1"}, {{"RIG_PIPELINE", "interlaced"}}},
        // Cropping is optional.
        RunCase{"no_cropping", {}, {{"RIG_CROP", "nocrop"}}},
        RunCase{"cropcap_fails", {}, fail("VIDIOC_CROPCAP:EIO")},
        RunCase{"s_crop_fails", {}, fail("VIDIOC_S_CROP:EINVAL")},
        // Interrupted requests and waits are repeated.
        RunCase{"querycap_interrupted", {}, fail("VIDIOC_QUERYCAP:EINTR:3")},
        RunCase{"s_fmt_interrupted", {"-u"}, fail("VIDIOC_S_FMT:EINTR:1")},
        RunCase{"dqbuf_interrupted", {"-m"}, fail("VIDIOC_DQBUF:EINTR:2")},
        RunCase{"select_interrupted", {"-r"}, fail("select:EINTR:2")},
        // No frame ready yet: the loop waits again without a frame more.
        RunCase{"read_not_ready", {"-r"}, fail("read:EAGAIN:2")},
        RunCase{"dqbuf_not_ready", {"-u"}, fail("VIDIOC_DQBUF:EAGAIN:2")},
        // Every second without a frame buys one frame more.
        RunCase{"one_timeout_read", {"-r"}, {{"RIG_TIMEOUTS", "1"}}, 2},
        RunCase{"two_timeouts_mmap", {"-m"}, {{"RIG_TIMEOUTS", "2"}}, 3},
        RunCase{"three_timeouts_userptr", {"-u"}, {{"RIG_TIMEOUTS", "3"}}, 4},
        RunCase{"one_buffer", {"-m"}, {{"RIG_BUFFERS", "1"}}},
        RunCase{"three_buffers", {"-m"}, {{"RIG_BUFFERS", "3"}}},
        // The corrected image size makes whole buffers of a driver that
        // reports none.
        RunCase{"userptr_sizes_reported_zero",
                {"-u"},
                {{"RIG_BYTESPERLINE", "0"}, {"RIG_SIZEIMAGE", "0"}}},
        RunCase{"grey_userptr", {"-u", "-f", "2"}, {}},
        // Frames at the granted size, smaller and larger than asked.
        RunCase{"granted_smaller_userptr", {"-u"}, {{"RIG_SIZE", "320x240"}}, 1,
                "Image width set to 320 by device /dev/video0.\n"
                "Image height set to 240 by device /dev/video0.\n"},
        RunCase{"granted_larger_read", {"-r", "-f", "1"}, {{"RIG_SIZE", "1280x720"}}, 1,
                "Image width set to 1280 by device /dev/video0.\n"
                "Image height set to 720 by device /dev/video0.\n"}),
    caseName<RunCase>);

// The camera calls that set up, stream and release, in order: every buffer
// mapped as granted, queued in ascending order before the stream goes on,
// each frame's buffer queued again at once, the stream off, then every
// buffer released and the device closed.
struct LifecycleCase {
    const char* name;
    std::vector<std::string> args;
    Env rig;
    std::vector<std::string> calls;  // the log lines of the calls that matter
    int status = 0;
};

void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

class CallOrder : public testing::TestWithParam<LifecycleCase> {};

TEST_P(CallOrder, MapQueueStreamReleaseClose)
{
    const LifecycleCase& c = GetParam();
    RigRun run = rigRun(c.args, c.rig);
    EXPECT_EQ(run.result.status, c.status) << run.result.err;
    EXPECT_EQ(logOf(run, {"VIDIOC_REQBUFS", "VIDIOC_QUERYBUF", "mmap", "VIDIOC_QBUF",
                          "VIDIOC_DQBUF", "VIDIOC_STREAMON", "VIDIOC_STREAMOFF", "munmap", "read",
                          "close"}),
              c.calls)
        << logText(run);
}

const std::string kMapped0 = "mmap len=614400 offset=0 -> 0";
const std::string kMapped1 = "mmap len=614400 offset=4096 -> 0";
const std::string kMapped2 = "mmap len=614400 offset=8192 -> 0";
const std::string kUnmapped = "munmap len=614400 -> 0";

INSTANTIATE_TEST_SUITE_P(
    Table, CallOrder,
    testing::Values(
        LifecycleCase{"mmap_two_frames", {"-m"}, {{"RIG_TIMEOUTS", "1"}},
                      {"VIDIOC_REQBUFS memory=mmap count=2 -> 0",
                       "VIDIOC_QUERYBUF index=0 -> 0", kMapped0,
                       "VIDIOC_QUERYBUF index=1 -> 0", kMapped1,
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_QBUF index=1 -> 0",
                       "VIDIOC_STREAMON -> 0", "VIDIOC_DQBUF -> -1 EAGAIN",
                       "VIDIOC_DQBUF index=0 -> 0", "VIDIOC_QBUF index=0 -> 0",
                       "VIDIOC_DQBUF index=1 -> 0", "VIDIOC_QBUF index=1 -> 0",
                       "VIDIOC_STREAMOFF -> 0", kUnmapped, kUnmapped, "close -> 0"}},
        LifecycleCase{"mmap_three_granted", {"-m"}, {{"RIG_BUFFERS", "3"}},
                      {"VIDIOC_REQBUFS memory=mmap count=2 -> 0",
                       "VIDIOC_QUERYBUF index=0 -> 0", kMapped0,
                       "VIDIOC_QUERYBUF index=1 -> 0", kMapped1,
                       "VIDIOC_QUERYBUF index=2 -> 0", kMapped2,
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_QBUF index=1 -> 0",
                       "VIDIOC_QBUF index=2 -> 0", "VIDIOC_STREAMON -> 0",
                       "VIDIOC_DQBUF index=0 -> 0", "VIDIOC_QBUF index=0 -> 0",
                       "VIDIOC_STREAMOFF -> 0", kUnmapped, kUnmapped, kUnmapped, "close -> 0"}},
        LifecycleCase{"mmap_one_granted", {"-m"}, {{"RIG_BUFFERS", "1"}},
                      {"VIDIOC_REQBUFS memory=mmap count=2 -> 0",
                       "VIDIOC_QUERYBUF index=0 -> 0", kMapped0,
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_STREAMON -> 0",
                       "VIDIOC_DQBUF index=0 -> 0", "VIDIOC_QBUF index=0 -> 0",
                       "VIDIOC_STREAMOFF -> 0", kUnmapped, "close -> 0"}},
        // Nothing to query, map or queue.
        LifecycleCase{"mmap_none_granted", {"-m"}, {{"RIG_BUFFERS", "0"}},
                      {"VIDIOC_REQBUFS memory=mmap count=2 -> 0",
                       "VIDIOC_STREAMON -> -1 EINVAL"},
                      1},
        LifecycleCase{"userptr", {"-u"}, {},
                      {"VIDIOC_REQBUFS memory=userptr count=4 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_QBUF index=1 -> 0",
                       "VIDIOC_QBUF index=2 -> 0", "VIDIOC_QBUF index=3 -> 0",
                       "VIDIOC_STREAMON -> 0", "VIDIOC_DQBUF index=0 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_STREAMOFF -> 0", "close -> 0"}},
        // No more blocks than the driver grants: only those are queued.
        LifecycleCase{"userptr_one_granted", {"-u"}, {{"RIG_BUFFERS", "1"}},
                      {"VIDIOC_REQBUFS memory=userptr count=4 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_STREAMON -> 0",
                       "VIDIOC_DQBUF index=0 -> 0", "VIDIOC_QBUF index=0 -> 0",
                       "VIDIOC_STREAMOFF -> 0", "close -> 0"}},
        LifecycleCase{"userptr_three_granted", {"-u"}, {{"RIG_BUFFERS", "3"}},
                      {"VIDIOC_REQBUFS memory=userptr count=4 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_QBUF index=1 -> 0",
                       "VIDIOC_QBUF index=2 -> 0", "VIDIOC_STREAMON -> 0",
                       "VIDIOC_DQBUF index=0 -> 0", "VIDIOC_QBUF index=0 -> 0",
                       "VIDIOC_STREAMOFF -> 0", "close -> 0"}},
        // A grant of more than four still gets the four.
        LifecycleCase{"userptr_eight_granted", {"-u"}, {{"RIG_BUFFERS", "8"}},
                      {"VIDIOC_REQBUFS memory=userptr count=4 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_QBUF index=1 -> 0",
                       "VIDIOC_QBUF index=2 -> 0", "VIDIOC_QBUF index=3 -> 0",
                       "VIDIOC_STREAMON -> 0", "VIDIOC_DQBUF index=0 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_STREAMOFF -> 0", "close -> 0"}},
        LifecycleCase{"userptr_none_granted", {"-u"}, {{"RIG_BUFFERS", "0"}},
                      {"VIDIOC_REQBUFS memory=userptr count=4 -> 0",
                       "VIDIOC_STREAMON -> -1 EINVAL"},
                      1},
        // A damaged frame's buffer goes straight back, and the next one is
        // taken.
        LifecycleCase{"mmap_damaged_first", {"-m"}, {{"RIG_FLAGGED", "top:10:1"}},
                      {"VIDIOC_REQBUFS memory=mmap count=2 -> 0",
                       "VIDIOC_QUERYBUF index=0 -> 0", kMapped0,
                       "VIDIOC_QUERYBUF index=1 -> 0", kMapped1,
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_QBUF index=1 -> 0",
                       "VIDIOC_STREAMON -> 0", "VIDIOC_DQBUF index=0 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_DQBUF index=1 -> 0",
                       "VIDIOC_QBUF index=1 -> 0", "VIDIOC_STREAMOFF -> 0", kUnmapped, kUnmapped,
                       "close -> 0"}},
        LifecycleCase{"userptr_damaged_first", {"-u"}, {{"RIG_PARTIAL", "100:1"}},
                      {"VIDIOC_REQBUFS memory=userptr count=4 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_QBUF index=1 -> 0",
                       "VIDIOC_QBUF index=2 -> 0", "VIDIOC_QBUF index=3 -> 0",
                       "VIDIOC_STREAMON -> 0", "VIDIOC_DQBUF index=0 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_DQBUF index=1 -> 0",
                       "VIDIOC_QBUF index=1 -> 0", "VIDIOC_STREAMOFF -> 0", "close -> 0"}},
        // No stream to switch; one read per frame.
        LifecycleCase{"read_two_frames", {"-r"}, {{"RIG_TIMEOUTS", "1"}},
                      {"read len=614400 -> -1 EAGAIN", "read len=614400 -> 614400",
                       "read len=614400 -> 614400", "close -> 0"}},
        // The first failure ends the release: later buffers stay mapped.
        LifecycleCase{"munmap_fails", {"-m"}, fail("munmap:EINVAL"),
                      {"VIDIOC_REQBUFS memory=mmap count=2 -> 0",
                       "VIDIOC_QUERYBUF index=0 -> 0", kMapped0,
                       "VIDIOC_QUERYBUF index=1 -> 0", kMapped1,
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_QBUF index=1 -> 0",
                       "VIDIOC_STREAMON -> 0", "VIDIOC_DQBUF index=0 -> 0",
                       "VIDIOC_QBUF index=0 -> 0", "VIDIOC_STREAMOFF -> 0",
                       "munmap len=614400 -> -1 EINVAL"},
                      1}),
    caseName<LifecycleCase>);

// A refused run gives the node back the format it had, so that the next
// program finds it as this one did: the buffers go back to the driver first,
// which takes no format while it holds them.
struct RestoreCase {
    const char* name;
    std::vector<std::string> args;
    Env rig;
    std::vector<std::string> calls;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RefusedRun : public testing::TestWithParam<RestoreCase> {};

TEST_P(RefusedRun, PutsTheFormatBack)
{
    const RestoreCase& c = GetParam();
    RigRun run = rigRun(c.args, c.rig);
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    EXPECT_EQ(logOf(run, {"VIDIOC_G_FMT", "VIDIOC_S_FMT", "VIDIOC_REQBUFS", "VIDIOC_STREAMON", "munmap"}),
              c.calls)
        << logText(run);
}

const std::string kUnmappedSmall = "munmap len=153600 -> 0";

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRun,
    testing::Values(
        // The webcam was left in its first format, MJPG.
        RestoreCase{"pixel_format", {}, {{"RIG_FORMATS", "MJPG,YUYV"}},
                    {"VIDIOC_G_FMT -> 0", "VIDIOC_S_FMT 640x480 RGBP any -> 0",
                     "VIDIOC_S_FMT 640x480 MJPG none -> 0"}},
        RestoreCase{"pipeline_mmap", {"-m", "-f", "1", "-W", "320", "-H", "240"},
                    {{"RIG_PIPELINE", "none"}},
                    {"VIDIOC_G_FMT -> 0", "VIDIOC_S_FMT 320x240 YUYV any -> 0",
                     "VIDIOC_REQBUFS memory=mmap count=2 -> 0", "VIDIOC_STREAMON -> -1 EPIPE",
                     kUnmappedSmall, kUnmappedSmall, "VIDIOC_REQBUFS memory=mmap count=0 -> 0",
                     "VIDIOC_S_FMT 640x480 YUYV none -> 0"}},
        RestoreCase{"pipeline_userptr", {"-u", "-f", "2"}, {{"RIG_PIPELINE", "none"}},
                    {"VIDIOC_G_FMT -> 0", "VIDIOC_S_FMT 640x480 GREY any -> 0",
                     "VIDIOC_REQBUFS memory=userptr count=4 -> 0", "VIDIOC_STREAMON -> -1 EPIPE",
                     "VIDIOC_REQBUFS memory=userptr count=0 -> 0",
                     "VIDIOC_S_FMT 640x480 YUYV none -> 0"}},
        // Refused before the first mapping.
        RestoreCase{"mapped_buffer_short", {"-m"}, {{"RIG_SIZEIMAGE", "614399"}},
                    {"VIDIOC_G_FMT -> 0", "VIDIOC_S_FMT 640x480 RGBP any -> 0",
                     "VIDIOC_REQBUFS memory=mmap count=2 -> 0",
                     "VIDIOC_REQBUFS memory=mmap count=0 -> 0",
                     "VIDIOC_S_FMT 640x480 YUYV none -> 0"}},
        // What the node had is not known: nothing is put back.
        RestoreCase{"format_unknown", {}, {{"RIG_FORMATS", "MJPG"}, {"RIG_FAIL", "VIDIOC_G_FMT:EIO"}},
                    {"VIDIOC_G_FMT -> -1 EIO", "VIDIOC_S_FMT 640x480 RGBP any -> 0"}}),
    caseName<RestoreCase>);

// ---------------------------------------------------------------------------
// The image size after the corrections: at least two bytes a pixel and whole
// lines, never less than the driver says. The read method asks read() for
// exactly the image size.

struct CorrectionCase {
    const char* name;
    std::vector<std::string> args;
    Env rig;
    std::string read;  // the log line of the first read
};

void PrintTo(const CorrectionCase& c, std::ostream* os) { *os << c.name; }

class SizeCorrection : public testing::TestWithParam<CorrectionCase> {};

TEST_P(SizeCorrection, ReadAsksForTheImageSize)
{
    const CorrectionCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("-r");
    RigRun run = rigRun(args, c.rig);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    auto reads = logOf(run, {"read"});
    ASSERT_FALSE(reads.empty()) << logText(run);
    EXPECT_EQ(reads.front(), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SizeCorrection,
    testing::Values(
        CorrectionCase{"reported_right", {}, {}, "read len=614400 -> 614400"},
        CorrectionCase{"reported_zero",
                       {},
                       {{"RIG_BYTESPERLINE", "0"}, {"RIG_SIZEIMAGE", "0"}},
                       "read len=614400 -> 614400"},
        CorrectionCase{"padded_lines", {}, {{"RIG_BYTESPERLINE", "1400"}, {"RIG_SIZEIMAGE", "0"}},
                       "read len=672000 -> 672000"},
        CorrectionCase{"larger_image_kept", {}, {{"RIG_SIZEIMAGE", "700000"}},
                       "read len=700000 -> 700000"},
        // Grey frames take one byte a pixel but get buffers of two.
        CorrectionCase{"grey_doubled", {"-f", "2"}, {}, "read len=614400 -> 307200"}),
    caseName<CorrectionCase>);

}  // namespace
