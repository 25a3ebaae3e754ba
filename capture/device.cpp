// The camera device: open, capability checks, crop reset, format negotiation,
// the buffers of the three I/O methods, and their release.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "fatal/errno_exit.h"
#include "settings/settings.h"
#include "vision/pixel_formats.h"

int fd = -1;
CaptureBuffer* buffers = nullptr;
unsigned int n_buffers = 0;

unsigned int bytesPerLine = 0;
uint32_t frameBytes = 0;

int xioctl(int fh, int request, void* arg)
{
    // The request codes use all 32 bits: widen without sign extension.
    const unsigned long code = static_cast<unsigned int>(request);
    int r;
    do {
        r = ioctl(fh, code, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

[[noreturn]] static void outOfMemory()
{
    fputs("Out of memory\n", stderr);
    exit(EXIT_FAILURE);
}

// A zero-filled buffer table. A table of no records may come back null,
// which is no failure.
static CaptureBuffer* tableAllocate(unsigned int count)
{
    auto* table = static_cast<CaptureBuffer*>(calloc(count, sizeof(CaptureBuffer)));
    if (!table && count > 0)
        outOfMemory();
    return table;
}

void deviceOpen()
{
    struct stat st;
    if (stat(deviceName, &st) == -1) {
        int e = errno;
        fprintf(stderr, "Cannot identify '%s': %d, %s\n", deviceName, e, strerror(e));
        exit(EXIT_FAILURE);
    }
    if (!S_ISCHR(st.st_mode)) {
        fprintf(stderr, "%s is no device\n", deviceName);
        exit(EXIT_FAILURE);
    }
    // Non-blocking: a frame request on an empty queue fails with EAGAIN at
    // once, and the wait loop goes back to select().
    fd = open(deviceName, O_RDWR | O_NONBLOCK, 0);
    if (fd == -1) {
        int e = errno;
        fprintf(stderr, "Cannot open '%s': %d, %s\n", deviceName, e, strerror(e));
        exit(EXIT_FAILURE);
    }
}

static void capabilitiesCheck()
{
    struct v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == -1) {
        if (errno == EINVAL) {
            fprintf(stderr, "%s is no V4L2 device\n", deviceName);
            exit(EXIT_FAILURE);
        }
        errno_exit("VIDIOC_QUERYCAP");
    }
    // `capabilities` is the union of every node of the device: a USB
    // webcam's metadata node claims video capture there. The node's own
    // are in `device_caps`, where the driver fills it in.
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
        fprintf(stderr, "%s is no video capture device\n", deviceName);
        exit(EXIT_FAILURE);
    }
    switch (io) {
    case IO_METHOD_READ:
        if (!(caps & V4L2_CAP_READWRITE)) {
            fprintf(stderr, "%s does not support read i/o\n", deviceName);
            exit(EXIT_FAILURE);
        }
        break;
    case IO_METHOD_MMAP:
    case IO_METHOD_USERPTR:
        if (!(caps & V4L2_CAP_STREAMING)) {
            fprintf(stderr, "%s does not support streaming i/o\n", deviceName);
            exit(EXIT_FAILURE);
        }
        break;
    }
}

// Back to the full default picture. Many drivers have no cropping at all,
// so a failure here is no reason to stop.
static void cropReset()
{
    struct v4l2_cropcap cropcap;
    memset(&cropcap, 0, sizeof cropcap);
    cropcap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_CROPCAP, &cropcap) == 0) {
        struct v4l2_crop crop;
        memset(&crop, 0, sizeof crop);
        crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        crop.c = cropcap.defrect;
        xioctl(fd, VIDIOC_S_CROP, &crop);
    }
}

// printf into a string of any length: device paths have no limit.
static std::string textFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string textFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

// A pixel format as its four characters, or in hex when they do not print.
static std::string fourccText(uint32_t code)
{
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned char c = (code >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E) {
            char hex[11];
            snprintf(hex, sizeof hex, "0x%08x", code);
            return hex;
        }
        text += static_cast<char>(c);
    }
    return text;
}

// The code of the format that input_format names; 0 for a value that names
// none, which pixelFormatCheck turns away.
static uint32_t pixelFormatRequested(const PixelFormat* format)
{
    return format ? format->fourcc : 0;
}

// The node's format as the run found it. A refused run puts it back: on a
// media-controller pipeline the node's format must match the pipeline's, and
// a size or format left from a refused run would stop the next program's
// stream. Not known when VIDIOC_G_FMT fails; nothing is put back then.
static struct v4l2_format formatFound;
static bool formatFoundKnown = false;

static void formatFoundSave()
{
    memset(&formatFound, 0, sizeof formatFound);
    formatFound.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    formatFoundKnown = xioctl(fd, VIDIOC_G_FMT, &formatFound) == 0;
}

// On the way out of a refused run, with no buffers allocated: a node that
// will not take its format back is no worse off, and the run's own line
// says what went wrong, so a failure here adds nothing.
static void formatFoundRestore()
{
    if (!formatFoundKnown)
        return;
    struct v4l2_format format = formatFound;
    (void)xioctl(fd, VIDIOC_S_FMT, &format);
}

// More than any driver lists; a driver that never ends its list stops here.
constexpr uint32_t kFormatsListedMax = 256;

// The pixel formats the node lists (VIDIOC_ENUM_FMT), each once, in its
// order. `error` is the errno of a listing that failed before its end.
struct FormatsListed {
    std::vector<uint32_t> codes;
    int error = 0;
};

static FormatsListed formatsList()
{
    FormatsListed listed;
    for (uint32_t index = 0; index < kFormatsListedMax; ++index) {
        struct v4l2_fmtdesc desc;
        memset(&desc, 0, sizeof desc);
        desc.index = index;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) == -1) {
            // EINVAL past the last format is the list's end.
            if (errno != EINVAL)
                listed.error = errno;
            break;
        }
        const auto& codes = listed.codes;
        if (std::find(codes.begin(), codes.end(), desc.pixelformat) == codes.end())
            listed.codes.push_back(desc.pixelformat);
    }
    return listed;
}

static std::string codesText(const std::vector<uint32_t>& codes)
{
    std::string text;
    for (uint32_t code : codes)
        text += (text.empty() ? "" : ", ") + fourccText(code);
    return text;
}

// "-f N reads CODE" for each of `codes` that the program reads, other than
// the one that was refused.
static std::string readableHint(const std::vector<uint32_t>& codes, uint32_t refused)
{
    std::string hint;
    for (uint32_t code : codes) {
        if (code == refused)
            continue;
        for (const PixelFormat& format : pixelFormatsAll())
            if (format.fourcc == code)
                hint += (hint.empty() ? "-f " : ", -f ") + std::to_string(format.option) +
                        " reads " + fourccText(code);
    }
    return hint.empty() ? "no other format that -f reads" : hint;
}

// What the node offers instead of the format asked for, and the -f value
// that reads it. Without the node's list, the format it granted is all that
// is known it can deliver.
static std::string formatsOfferedText(uint32_t requested, uint32_t granted)
{
    const FormatsListed listed = formatsList();
    if (!listed.codes.empty())
        return "it offers " + codesText(listed.codes) + ": " +
               readableHint(listed.codes, requested);
    std::string text = "it grants " + fourccText(granted);
    if (listed.error != 0)
        text += " and cannot list its formats (VIDIOC_ENUM_FMT error " +
                std::to_string(listed.error) + ", " + strerror(listed.error) + ")";
    else
        text += " and lists no formats";
    return text + ": " + readableHint({granted}, requested);
}

// The memory of the buffers the driver holds for this run; 0 before any.
static enum v4l2_memory memoryRequested = static_cast<enum v4l2_memory>(0);

// Hands the run's buffers back to the driver, which takes no new format
// while it holds them. The mappings go first: some drivers keep mapped
// buffers. Failures leave the node as it is, which the caller's line covers.
static void buffersDrop()
{
    if (memoryRequested == V4L2_MEMORY_MMAP)
        for (unsigned int i = 0; i < n_buffers; ++i)
            (void)munmap(buffers[i].start, buffers[i].length);
    if (memoryRequested == 0)
        return;
    struct v4l2_requestbuffers req;
    memset(&req, 0, sizeof req);
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = memoryRequested;
    (void)xioctl(fd, VIDIOC_REQBUFS, &req);
}

// The end of a run the camera refused once the format was set: the node
// gets its own format back, then the line, status 1.
[[noreturn]] static void refusedExit(const std::string& line)
{
    buffersDrop();
    formatFoundRestore();
    fprintf(stderr, "%s\n", line.c_str());
    exit(EXIT_FAILURE);
}

void pipelineMismatchExit(int error)
{
    const PixelFormat* format = pixelFormatOf(input_format);
    refusedExit(textFormat(
        "%s cannot stream %dx%d %s: the sizes, formats or fields along its media pipeline "
        "do not match (VIDIOC_STREAMON error %d, %s); set them with media-ctl -V",
        deviceName, width, height, fourccText(format ? format->fourcc : 0).c_str(), error,
        strerror(error)));
}

// The frames are read in the layout that input_format names: a driver that
// substitutes another format would have them read as garbage.
static void pixelFormatCheck(uint32_t requested, uint32_t granted)
{
    if (requested != 0 && granted == requested)
        return;
    refusedExit(std::string(deviceName) + " cannot deliver pixel format " + fourccText(requested) +
                "; " + formatsOfferedText(requested, granted));
}

// The shortest row a driver may report: two bytes a pixel whatever the
// format, and all of a pixel's bytes for a format of wider pixels.
static uint64_t lineMinimum(uint32_t pixels, const PixelFormat& format)
{
    return uint64_t(pixels) * (format.bytesPerPixel > 2 ? format.bytesPerPixel : 2);
}

// A frame must have pixels, and its corrected size must fit the 32-bit
// lengths of the capture buffers; anything else would have the buffers
// allocated short of what the frame handler reads.
static void frameGeometryCheck(const struct v4l2_pix_format& pix, const PixelFormat& format)
{
    const uint64_t minLine = lineMinimum(pix.width, format);
    const uint64_t line = pix.bytesperline < minLine ? minLine : pix.bytesperline;
    const uint64_t minRow = rowBytesMinimum(format, pix.width);
    const uint64_t stride = pix.bytesperline < minRow ? minRow : pix.bytesperline;
    if (pix.width > 0 && pix.height > 0 && line * pix.height <= UINT32_MAX &&
        frameLayoutOf(format, pix.width, pix.height, stride).bytes <= UINT32_MAX)
        return;
    refusedExit(textFormat("%s grants an unusable frame: %u x %u pixels, %u bytes per line",
                           deviceName, pix.width, pix.height, pix.bytesperline));
}

static void sizeTakeOver(const struct v4l2_pix_format& pix)
{
    if (pix.width != static_cast<unsigned int>(width)) {
        width = static_cast<int>(pix.width);
        fprintf(stderr, "Image width set to %i by device %s.\n", width, deviceName);
    }
    if (pix.height != static_cast<unsigned int>(height)) {
        height = static_cast<int>(pix.height);
        fprintf(stderr, "Image height set to %i by device %s.\n", height, deviceName);
    }
}

// Some drivers report sizes that are too small: at least lineMinimum and
// whole lines. frameGeometryCheck has made sure the products fit. The image
// size stays at least the stride times the height, and at least a frame of
// every plane, so the read and user-pointer buffers hold every row.
static void sizeCorrect(struct v4l2_pix_format& pix, const PixelFormat& format)
{
    const uint32_t minLine = static_cast<uint32_t>(lineMinimum(pix.width, format));
    if (pix.bytesperline < minLine)
        pix.bytesperline = minLine;
    const uint32_t minImage = pix.bytesperline * pix.height;
    if (pix.sizeimage < minImage)
        pix.sizeimage = minImage;
    if (pix.sizeimage < frameBytes)
        pix.sizeimage = frameBytes;
}

// Rows lie the driver's bytesperline apart; one shorter than the format's
// shortest row cannot be, and means packed rows. Taken before sizeCorrect,
// which raises bytesperline to two bytes a pixel even for grey frames. The
// frame's size is at most what frameGeometryCheck has let through.
static void rowLayoutTakeOver(const struct v4l2_pix_format& pix, const PixelFormat& format)
{
    const uint64_t minRow = rowBytesMinimum(format, pix.width);
    bytesPerLine = static_cast<uint32_t>(pix.bytesperline > minRow ? pix.bytesperline : minRow);
    frameBytes = static_cast<uint32_t>(frameLayoutOf(format, pix.width, pix.height, bytesPerLine).bytes);
}

void deviceInit()
{
    capabilitiesCheck();
    cropReset();

    struct v4l2_format fmt;
    memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<unsigned int>(width);
    fmt.fmt.pix.height = static_cast<unsigned int>(height);
    const PixelFormat* format = pixelFormatOf(input_format);
    const uint32_t requested = pixelFormatRequested(format);
    fmt.fmt.pix.pixelformat = requested;
    // The field order the driver streams: a media-controller pipeline
    // refuses to stream when the node's field differs from its source's,
    // and a progressive one cannot be made interlaced.
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    formatFoundSave();
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) == -1)
        errno_exit("VIDIOC_S_FMT");

    struct v4l2_pix_format& pix = fmt.fmt.pix;
    // Returns only when the driver grants the format asked for: `format` is set.
    pixelFormatCheck(requested, pix.pixelformat);
    frameGeometryCheck(pix, *format);
    sizeTakeOver(pix);
    rowLayoutTakeOver(pix, *format);
    sizeCorrect(pix, *format);

    switch (io) {
    case IO_METHOD_READ:
        readInit(pix.sizeimage);
        break;
    case IO_METHOD_MMAP:
        mmapInit();
        break;
    case IO_METHOD_USERPTR:
        userptrInit(pix.sizeimage);
        break;
    }
}

void readInit(unsigned int buffer_size)
{
    buffers = tableAllocate(1);
    buffers[0].length = buffer_size;
    buffers[0].start = malloc(buffer_size);
    if (!buffers[0].start)
        outOfMemory();
}

// The driver's buffer must hold a whole frame at its row stride: the frame
// handler reads one from the mapping without knowing its length.
static void mappedLengthCheck(unsigned int index, uint32_t length)
{
    if (length >= frameBytes)
        return;
    refusedExit(textFormat("%s gives buffer %u only %u bytes, a frame needs %u", deviceName,
                           index, length, frameBytes));
}

// Asks the driver for `count` buffers of the given memory type and returns
// the count it grants. EINVAL means the device lacks that kind of I/O, which
// `kind` names in the message.
static unsigned int buffersRequest(unsigned int count, enum v4l2_memory memory,
                                   const char* kind)
{
    struct v4l2_requestbuffers req;
    memset(&req, 0, sizeof req);
    req.count = count;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = memory;
    if (xioctl(fd, VIDIOC_REQBUFS, &req) == -1) {
        if (errno == EINVAL) {
            fprintf(stderr, "%s does not support %s\n", deviceName, kind);
            exit(EXIT_FAILURE);
        }
        errno_exit("VIDIOC_REQBUFS");
    }
    memoryRequested = memory;
    return req.count;
}

void mmapInit()
{
    const unsigned int granted =
        buffersRequest(2, V4L2_MEMORY_MMAP, "memory mapping");

    buffers = tableAllocate(granted);
    for (n_buffers = 0; n_buffers < granted; ++n_buffers) {
        struct v4l2_buffer buf;
        memset(&buf, 0, sizeof buf);
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = n_buffers;
        if (xioctl(fd, VIDIOC_QUERYBUF, &buf) == -1)
            errno_exit("VIDIOC_QUERYBUF");
        mappedLengthCheck(n_buffers, buf.length);

        buffers[n_buffers].length = buf.length;
        buffers[n_buffers].start =
            mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buf.m.offset);
        if (buffers[n_buffers].start == MAP_FAILED)
            errno_exit("mmap");
    }
}

void userptrInit(unsigned int buffer_size)
{
    // Whole pages; a size that would not fit the 32-bit buffer length after
    // rounding cannot be allocated either.
    const uint64_t page = static_cast<unsigned int>(getpagesize());
    const uint64_t rounded = (uint64_t(buffer_size) + page - 1) & ~(page - 1);

    // Four blocks are asked for; a driver that grants fewer takes no more
    // than it granted, and one that grants more gets the four.
    const unsigned int asked = 4;
    const unsigned int granted = buffersRequest(asked, V4L2_MEMORY_USERPTR, "user pointer i/o");
    const unsigned int blocks = granted < asked ? granted : asked;

    buffers = tableAllocate(blocks);
    if (rounded > UINT32_MAX)
        outOfMemory();
    for (n_buffers = 0; n_buffers < blocks; ++n_buffers) {
        buffers[n_buffers].length = static_cast<uint32_t>(rounded);
        void* block = nullptr;
        if (posix_memalign(&block, page, rounded) != 0)
            outOfMemory();
        buffers[n_buffers].start = block;
    }
}

void deviceUninit()
{
    switch (io) {
    case IO_METHOD_READ:
        free(buffers[0].start);
        break;
    case IO_METHOD_MMAP:
        for (unsigned int i = 0; i < n_buffers; ++i)
            if (munmap(buffers[i].start, buffers[i].length) == -1)
                errno_exit("munmap");
        break;
    case IO_METHOD_USERPTR:
        for (unsigned int i = 0; i < n_buffers; ++i)
            free(buffers[i].start);
        break;
    }
    free(buffers);
}

void deviceClose()
{
    if (close(fd) == -1)
        errno_exit("close");
    fd = -1;
}
