#include "rig_device.h"

#include <fcntl.h>
#include <linux/version.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rig_config.h"
#include "rig_frames.h"
#include "rig_real.h"
#include "settings/settings.h"

namespace rig {
namespace {

// Bounds for a size the program asks for, and the crop rectangle that CROPCAP reports. A size
// forced by RIG_SIZE is not held to them.
constexpr uint32_t kMinWidth = 16, kMaxWidth = 1920;
constexpr uint32_t kMinHeight = 16, kMaxHeight = 1080;
// The major number Linux gives to video4linux character devices, reported by stat.
constexpr unsigned kVideoMajor = 81;

// `queued` is true exactly while the buffer's index is in Device::queue; the two have to change
// together.
struct Buffer {
    bool queued = false;
    unsigned long userptr = 0;   // user-pointer memory: what QBUF passed
    uint32_t userLength = 0;
};

// One live mapping made by cameraMmap. It is recognised again only by the same address and length.
struct Mapping {
    void* addr;
    size_t len;
};

// Frames larger than this are refused (ENOMEM) rather than made.
constexpr uint64_t kMaxFrameBytes = 256u << 20;

// The camera's size before any S_FMT, and that of its grey picture when
// RIG_IMAGE names none: what the program asks for unless told otherwise.
constexpr uint32_t kDefaultWidth = widthDefault;
constexpr uint32_t kDefaultHeight = heightDefault;

// Keeps what the driver claims apart from how frames are really laid out, since RIG_BYTESPERLINE
// and RIG_SIZEIMAGE can make the two differ. The size of streaming buffers follows the claim, the
// encoder follows the layout.
struct Format {
    uint32_t width = kDefaultWidth, height = kDefaultHeight;
    uint32_t pixelformat = V4L2_PIX_FMT_YUYV;
    uint32_t field = V4L2_FIELD_NONE;
    uint32_t reportedStride = 0, reportedSize = 0;  // what S_FMT says
    uint64_t stride = 0;       // how frames really are laid out
    uint64_t size = 0;         // bytes of one frame, as read() delivers it
    uint64_t bufferBytes = 0;  // length of a streaming buffer
};

// A buffer a frame has filled, as VIDIOC_DQBUF will return it.
struct FilledBuffer {
    uint32_t index;
    v4l2_buffer record;
};

struct Device {
    int fd = -1;
    bool signalled = false;   // the eventfd is readable
    Format format;
    Format source;            // what the pipeline's source streams: the node's first format
    uint32_t memory = 0;      // 0 while no buffers are allocated
    uint32_t count = 0;       // buffers granted
    std::map<uint32_t, Buffer> buffers;  // the ones touched so far
    uint64_t bufferLength = 0;
    int memfd = -1;
    uint64_t memfdSize = 0;
    std::deque<uint32_t> queue;  // filled in this order
    bool streaming = false;
    uint32_t sequence = 0;
    unsigned timeoutsLeft = 0;
    bool timedOut = false;    // the last wait timed out: still no frame
    RgbImage picture;
    // The encoded frame, made again only when the format changes.
    std::vector<uint8_t> frame;
    bool frameValid = false;
    // RIG_FPS: when the camera started making frames (streaming: STREAMON;
    // read: open), how many it has made since, the buffers they filled,
    // oldest first, waiting for VIDIOC_DQBUF, and for read the frames not
    // read yet.
    int64_t streamStartNs = 0;
    uint64_t framesMade = 0;
    std::deque<FilledBuffer> filled;
    std::deque<uint64_t> readPending;
};

// RIG_FPS: the frames made by now fill the queued buffers (below).
void framesArrive(Device& d);

// Never destroyed: the program may still make camera calls from exit handlers.
Device* dev = nullptr;
std::vector<Mapping>* mappings = nullptr;
std::vector<int>* serialFds = nullptr;
std::recursive_mutex lock;
int logFd = -1;

Device& device()
{
    if (!dev)
        dev = new Device;
    return *dev;
}

std::vector<Mapping>& cameraMappings()
{
    if (!mappings)
        mappings = new std::vector<Mapping>;
    return *mappings;
}

size_t pageSize()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// With pages of 4096 bytes, 5000 becomes 8192, and a multiple of 4096 stays as it is.
size_t pageRound(size_t n)
{
    size_t p = pageSize();
    return (n + p - 1) / p * p;
}

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...)
{
    const std::string& path = config().logPath;
    if (path.empty())
        return;
    // Opened at the first line and kept. O_APPEND makes each write land at the end, also when
    // several processes share the log.
    if (logFd < 0)
        logFd = realOpen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0)
        fatal("RIG_LOG: cannot open '" + path + "': " + strerror(errno));
    char line[256];
    va_list ap;
    va_start(ap, format);
    // The buffer is kept one byte short, so that the newline fits after the longest text.
    int n = vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    // vsnprintf returns the length the text would have had. A cut line holds 254 characters, so
    // the newline goes to index 254, the last but one byte.
    n = std::min<int>(n, sizeof line - 2);
    line[n++] = '\n';
    // A single write per line, so that lines of different processes do not mix in the middle.
    ssize_t ignored = write(logFd, line, static_cast<size_t>(n));
    (void)ignored;
}

// Logs one finished call and hands its result back with errno intact.
template <typename T>
T logged(T result, int error, const std::string& call)
{
    // -1 is the failure value of both result types in use, int and ssize_t.
    if (result == static_cast<T>(-1))
        logLine("%s -> -1 %s", call.c_str(), errnoName(error).c_str());
    else
        logLine("%s -> %lld", call.c_str(), static_cast<long long>(result));
    // Set last, because writing the log may change errno. A success passes 0 and so clears it.
    errno = error;
    return result;
}

int failWith(int error, const std::string& call)
{
    return logged(-1, error, call);
}

// Reads the lowest byte first, so 0x56595559 is "YUYV". A code with an unprintable byte is shown
// in hex, which keeps the log plain text.
std::string fourccText(uint32_t f)
{
    char c[4] = {static_cast<char>(f & 0xFF), static_cast<char>((f >> 8) & 0xFF),
                 static_cast<char>((f >> 16) & 0xFF), static_cast<char>((f >> 24) & 0xFF)};
    bool printable = std::all_of(c, c + 4, [](char ch) { return ch >= 0x20 && ch < 0x7F; });
    char text[16];
    if (printable)
        snprintf(text, sizeof text, "%.4s", c);
    else
        snprintf(text, sizeof text, "0x%08x", f);
    return text;
}

bool frameReady(const Device& d)
{
    if (d.fd < 0 || d.timeoutsLeft > 0 || d.timedOut)
        return false;
    const bool timed = config().fps > 0;
    if (d.count == 0)
        return (config().caps & V4L2_CAP_READWRITE) != 0 && (!timed || !d.readPending.empty());
    return d.streaming && (timed ? !d.filled.empty() : !d.queue.empty());
}

// Keeps the descriptor readable exactly while a frame can be taken.
void readinessSync(Device& d)
{
    bool ready = frameReady(d);
    // Needed for more than speed: reading an eventfd whose counter is already 0 would block a
    // blocking descriptor.
    if (ready == d.signalled)
        return;
    uint64_t v = 1;
    if (ready) {
        ssize_t ignored = write(d.fd, &v, sizeof v);
        (void)ignored;
    } else {
        // One read sets the counter back to 0, which makes the descriptor unreadable.
        realRead(d.fd, &v, sizeof v);
    }
    d.signalled = ready;
}

// Asks the descriptor each time, so that a program that switches O_NONBLOCK with fcntl after the
// open is obeyed.
bool nonBlocking(const Device& d)
{
    int flags = fcntl(d.fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

// Null when the frame is too large to make.
const std::vector<uint8_t>* currentFrame(Device& d)
{
    if (d.format.size > kMaxFrameBytes)
        return nullptr;
    // The picture is scaled and encoded on first use only. The result is shared by all frames of
    // this format, so a caller that wants to alter one has to copy it.
    if (!d.frameValid) {
        RgbImage scaled = imageScale(d.picture, d.format.width, d.format.height);
        d.frame = frameEncode(scaled, d.format.pixelformat, static_cast<uint32_t>(d.format.stride),
                              static_cast<uint32_t>(d.format.size));
        d.frameValid = true;
    }
    return &d.frame;
}

// ---- format -------------------------------------------------------------

bool formatOffered(uint32_t f)
{
    const std::vector<uint32_t>& offered = config().formats;
    return std::find(offered.begin(), offered.end(), f) != offered.end();
}

// A node at the end of a pipeline keeps the field asked for, as vimc's do;
// any field is the source's. Other nodes stream progressive frames.
uint32_t fieldGrant(uint32_t asked)
{
    const Config& c = config();
    if (!c.pipeline)
        return V4L2_FIELD_NONE;
    return asked == V4L2_FIELD_ANY ? c.pipelineField : asked;
}

// Works out the answer without touching the device, so TRY_FMT and S_FMT share it. A bad request
// is not refused but adjusted to something the camera can do, as V4L2 drivers do.
Format formatGrant(const v4l2_pix_format& asked)
{
    const Config& c = config();
    Format f;
    // A forced format wins over the list; otherwise an unlisted request falls back on the list's
    // first entry.
    f.pixelformat = c.forceFormat ? c.format : formatOffered(asked.pixelformat) ? asked.pixelformat
                                                                                 : c.formats.front();
    f.field = fieldGrant(asked.field);
    // A forced size is granted as it stands, with no clamping and no rounding to even numbers.
    if (c.forceSize) {
        f.width = c.width;
        f.height = c.height;
    } else {
        // A request for 0 x 0 gets 16 x 16, and a width of 641 in YUYV becomes 640.
        f.width = std::clamp(asked.width, kMinWidth, kMaxWidth);
        f.height = std::clamp(asked.height, kMinHeight, kMaxHeight);
        if (f.pixelformat == V4L2_PIX_FMT_YUYV || f.pixelformat == V4L2_PIX_FMT_UYVY || planarFormat(f.pixelformat))
            f.width &= ~1u;  // whole pixel pairs
        if (planarFormat(f.pixelformat))
            f.height &= ~1u;  // whole blocks of 2 x 2
    }
    const uint64_t packed = packedRowBytes(f.pixelformat, f.width);
    // Sizes are worked out in 64 bits, and the 32-bit fields show the largest value they hold
    // instead of a wrapped one.
    const auto saturated = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); };
    f.reportedStride = c.bytesPerLine >= 0 ? static_cast<uint32_t>(c.bytesPerLine) : saturated(packed);
    // A row never gets shorter than its pixels need. For a YUYV row of 1280 bytes, a claim of 1000
    // is reported but the rows stay at 1280, while a claim of 1536 really pads them to 1536.
    f.stride = std::max<uint64_t>(packed, f.reportedStride);
    const uint64_t frameBytes = frameBytesAt(f.pixelformat, f.height, f.stride);
    f.reportedSize = c.sizeImage >= 0 ? static_cast<uint32_t>(c.sizeImage) : saturated(frameBytes);
    // A claim that is too small leaves the frame whole but shrinks the buffers below, so streaming
    // cuts the frame off. A claim that is too large pads the frame for read() as well.
    f.size = std::max<uint64_t>(frameBytes, f.reportedSize);
    // A driver allocates what it reports; one that reports nothing still
    // allocates what a frame needs.
    f.bufferBytes = f.reportedSize > 0 ? f.reportedSize : frameBytes;
    return f;
}

void formatFill(const Format& f, v4l2_format* out)
{
    v4l2_pix_format& p = out->fmt.pix;
    // Clears the whole union, so the fields not set below read as 0. The request has to be
    // evaluated before this, since it sits in the same record.
    memset(&out->fmt, 0, sizeof out->fmt);
    p.width = f.width;
    p.height = f.height;
    p.pixelformat = f.pixelformat;
    p.field = f.field;
    p.bytesperline = f.reportedStride;
    p.sizeimage = f.reportedSize;
    const bool yuv = f.pixelformat == V4L2_PIX_FMT_YUYV || f.pixelformat == V4L2_PIX_FMT_UYVY || planarFormat(f.pixelformat);
    p.colorspace = yuv ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
}

// ---- buffers ------------------------------------------------------------

void buffersFree(Device& d)
{
    // Mappings the program still holds stay valid: the kernel keeps the
    // memory until the last one goes.
    if (d.memfd >= 0)
        realClose(d.memfd);
    d.memfd = -1;
    d.memfdSize = 0;
    d.count = 0;
    d.buffers.clear();
    d.queue.clear();
    d.filled.clear();
    d.memory = 0;
}

// Buffers are made as they are touched, so that a quirky grant of billions
// costs nothing until the program uses them.
Buffer& bufferAt(Device& d, uint32_t index)
{
    return d.buffers[index];
}

// The distance between two buffers in the memory file. mmap needs page-aligned offsets, hence the
// rounding.
uint64_t bufferSlot(const Device& d)
{
    return pageRound(static_cast<size_t>(d.bufferLength));
}

// The mmap offset cookie of a buffer: its index in pages.
uint32_t bufferOffset(uint32_t index)
{
    // This is a token and not the place in the memory file: with 4096-byte pages buffer 3 has
    // offset 12288, whatever the size of a frame. cameraMmap turns it back into the index, so the
    // two must use the same page size.
    return static_cast<uint32_t>(static_cast<uint64_t>(index) * pageSize());
}

int requestBuffers(Device& d, v4l2_requestbuffers* req, const std::string& call)
{
    if (req->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
        (req->memory != V4L2_MEMORY_MMAP && req->memory != V4L2_MEMORY_USERPTR) ||
        !(config().caps & V4L2_CAP_STREAMING))
        return failWith(EINVAL, call);
    // The stream has to be stopped first; freeing the buffers under it would pull away its queue.
    if (d.streaming)
        return failWith(EBUSY, call);
    buffersFree(d);
    // RIG_BUFFERS overrides the count in either direction and is not capped, while a normal
    // request gets at most VIDEO_MAX_FRAME.
    uint32_t count = config().buffers >= 0 ? static_cast<uint32_t>(config().buffers)
                                           : std::min<uint32_t>(req->count, VIDEO_MAX_FRAME);
    // A request for 0 only frees the old buffers, even when RIG_BUFFERS names a count.
    if (req->count == 0)
        count = 0;
    if (count > 0) {
        // Memory the driver would allocate itself; user pointers cost it nothing.
        if (req->memory == V4L2_MEMORY_MMAP && d.format.bufferBytes > kMaxFrameBytes)
            return failWith(ENOMEM, call);
        d.bufferLength = d.format.bufferBytes;
        if (req->memory == V4L2_MEMORY_MMAP) {
            // The file starts empty and grows in memfdCover, so buffers that are never touched
            // take no memory.
            d.memfd = memfd_create("rig_v4l2", MFD_CLOEXEC);
            if (d.memfd < 0)
                return failWith(ENOMEM, call);
        }
        d.count = count;
        d.memory = req->memory;
    }
    req->count = count;
    req->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_USERPTR;
    // Having buffers turns read mode off and freeing them turns it on again, which changes whether
    // the descriptor is readable.
    readinessSync(d);
    return logged(0, 0, call);
}

void bufferDescribe(Device& d, uint32_t index, v4l2_buffer* b)
{
    const Buffer& buf = bufferAt(d, index);
    b->index = index;
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = d.memory;
    // A user-pointer buffer reports the program's own length once it has been queued, and the
    // needed length before that.
    b->length = static_cast<uint32_t>(d.memory == V4L2_MEMORY_USERPTR && buf.userptr ? buf.userLength
                                                                                   : d.bufferLength);
    // Overwrites all flags, so extra ones such as the error flag have to be added after this call.
    b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | (buf.queued ? V4L2_BUF_FLAG_QUEUED : 0u);
    b->field = V4L2_FIELD_NONE;
    if (d.memory == V4L2_MEMORY_MMAP)
        b->m.offset = bufferOffset(index);
    else
        b->m.userptr = buf.userptr;
}

bool bufferRequestValid(const Device& d, const v4l2_buffer* b)
{
    // The test for 0 stops a record with a zeroed memory field from matching a device without
    // buffers.
    return b->type == V4L2_BUF_TYPE_VIDEO_CAPTURE && d.memory != 0 && b->memory == d.memory;
}

int queryBuffer(Device& d, v4l2_buffer* b, const std::string& call)
{
    // Without buffers the count is 0, so every index is refused.
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= d.count)
        return failWith(EINVAL, call);
    bufferDescribe(d, b->index, b);
    return logged(0, 0, call);
}

int queueBuffer(Device& d, v4l2_buffer* b, const std::string& call)
{
    // Frames made before this buffer came back could not fill it.
    framesArrive(d);
    if (!bufferRequestValid(d, b) || b->index >= d.count || bufferAt(d, b->index).queued)
        return failWith(EINVAL, call);
    Buffer& buf = bufferAt(d, b->index);
    if (d.memory == V4L2_MEMORY_USERPTR) {
        if (b->m.userptr == 0 || b->length < d.bufferLength)
            return failWith(EINVAL, call);
        buf.userptr = b->m.userptr;
        buf.userLength = b->length;
    }
    buf.queued = true;
    d.queue.push_back(b->index);
    bufferDescribe(d, b->index, b);
    readinessSync(d);
    return logged(0, 0, call);
}

void frameStamp(Device& d, v4l2_buffer* b, uint64_t bytes)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    b->timestamp.tv_sec = now.tv_sec;
    b->timestamp.tv_usec = now.tv_nsec / 1000;
    // Reports the number of this frame and then moves on to the next. The checks of the frame
    // spans have to come before it.
    b->sequence = d.sequence++;
    b->bytesused = static_cast<uint32_t>(bytes);
}

// Makes the memory behind buffer `index` exist, so that mapping it is safe.
bool memfdCover(Device& d, uint32_t index)
{
    // Slot 2 with slots of 614400 bytes needs a file of 1843200. Touching a mapped page beyond the
    // end of the file would raise SIGBUS.
    uint64_t end = (static_cast<uint64_t>(index) + 1) * bufferSlot(d);
    // The file only grows; shrinking it would take pages from mappings the program holds.
    if (end <= d.memfdSize)
        return true;
    if (ftruncate(d.memfd, static_cast<off_t>(end)) != 0)
        return false;
    d.memfdSize = end;
    return true;
}

// Fills the first queued buffer with the frame and describes it in `b`;
// the errno on failure, else 0. The queue must not be empty.
int bufferFill(Device& d, v4l2_buffer* b)
{
    const std::vector<uint8_t>* frame = currentFrame(d);
    if (!frame)
        return ENOMEM;

    uint32_t index = d.queue.front();
    d.queue.pop_front();
    Buffer& buf = bufferAt(d, index);
    buf.queued = false;
    const Config& c = config();
    // A buffer shorter than the frame (a driver that reports too small a
    // size) gets what fits; a partly filled one only its first bytes, the
    // rest left as it was.
    uint64_t bytes = std::min<uint64_t>(frame->size(), d.bufferLength);
    if (c.partial.span.covers(d.sequence))
        bytes = std::min<uint64_t>(bytes, c.partial.bytes.of(frame->size()));
    const bool flagged = c.flagged.span.covers(d.sequence);
    std::vector<uint8_t> garbled;
    if (flagged) {
        garbled = *frame;
        bandGarble(garbled, d.format.stride, bandOf(d.format.height, c.flagged.place, c.flagged.percent),
                   d.sequence);
        frame = &garbled;
    }
    if (d.memory == V4L2_MEMORY_MMAP) {
        auto at = static_cast<off_t>(static_cast<uint64_t>(index) * bufferSlot(d));
        if (!memfdCover(d, index) || pwrite(d.memfd, frame->data(), bytes, at) != static_cast<ssize_t>(bytes))
            return EIO;
    } else {
        memcpy(reinterpret_cast<void*>(buf.userptr), frame->data(), bytes);
    }
    bufferDescribe(d, index, b);
    frameStamp(d, b, bytes);
    if (flagged)
        b->flags |= V4L2_BUF_FLAG_ERROR;
    if (d.memory == V4L2_MEMORY_MMAP && c.badIndex)
        b->index = d.count;
    if (d.memory == V4L2_MEMORY_USERPTR && c.badUserptr == Config::BadUserptr::Address)
        b->m.userptr += 1;
    if (d.memory == V4L2_MEMORY_USERPTR && c.badUserptr == Config::BadUserptr::Length)
        b->length += 1;
    return 0;
}

int64_t monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// RIG_FPS: frame k (from 0) is made 1 / fps after frame k - 1, the first one
// 1 / fps after the camera starts, as a sensor exposes it.
int64_t frameTimeNs(const Device& d, uint64_t k)
{
    return d.streamStartNs + static_cast<int64_t>(static_cast<double>(k + 1) * 1e9 / config().fps);
}

// Frames the read queue of a driver holds (videobuf2's read emulation
// queues two buffers): later frames are lost until one is read.
constexpr size_t kReadQueueDepth = 2;

// The frames the camera has made by now, each filling the first queued
// buffer, stamped with its own time and its number as `sequence`; one that
// finds no buffer queued is lost, and its number with it, as a driver drops
// it. Run before every call that looks at or changes the queue.
void framesArrive(Device& d)
{
    if (config().fps <= 0 || d.fd < 0 || (d.count > 0 && !d.streaming))
        return;
    if (d.count == 0 && !(config().caps & V4L2_CAP_READWRITE))
        return;
    const int64_t now = monotonicNs();
    while (frameTimeNs(d, d.framesMade) <= now) {
        const uint64_t k = d.framesMade++;
        if (d.count == 0) {
            if (d.readPending.size() < kReadQueueDepth)
                d.readPending.push_back(k);
            continue;
        }
        if (d.queue.empty())
            continue;
        FilledBuffer f;
        f.index = d.queue.front();
        memset(&f.record, 0, sizeof f.record);
        // The damage knobs count frames by the number the camera gave them.
        d.sequence = static_cast<uint32_t>(k);
        if (bufferFill(d, &f.record) != 0)
            break;
        const int64_t at = frameTimeNs(d, k);
        f.record.timestamp.tv_sec = at / 1000000000;
        f.record.timestamp.tv_usec = (at % 1000000000) / 1000;
        // Filled, not yet dequeued: still the driver's, not to be queued again.
        bufferAt(d, f.index).queued = true;
        d.filled.push_back(f);
    }
    readinessSync(d);
}

// Nanoseconds until the camera makes its next frame.
int64_t nextFrameInNs(const Device& d)
{
    return std::max<int64_t>(0, frameTimeNs(d, d.framesMade) - monotonicNs());
}

void sleepNs(int64_t ns)
{
    timespec t = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&t, nullptr);
}

std::string dequeueCall(const std::string& call, const v4l2_buffer* b)
{
    std::string text = call + " index=" + std::to_string(b->index);
    if (config().fps > 0)
        text += " sequence=" + std::to_string(b->sequence);
    return text;
}

// RIG_FPS: the oldest filled buffer; a blocking call waits for the next
// frame while a buffer is queued to take it.
int dequeueTimed(Device& d, v4l2_buffer* b, const std::string& call)
{
    framesArrive(d);
    if (!nonBlocking(d))
        while (d.filled.empty() && !d.queue.empty()) {
            sleepNs(nextFrameInNs(d));
            framesArrive(d);
        }
    if (d.filled.empty() || d.timeoutsLeft > 0 || d.timedOut)
        return failWith(nonBlocking(d) ? EAGAIN : EIO, call);
    const FilledBuffer f = d.filled.front();
    d.filled.pop_front();
    *b = f.record;
    bufferAt(d, f.index).queued = false;
    readinessSync(d);
    return logged(0, 0, dequeueCall(call, b));
}

int dequeueBuffer(Device& d, v4l2_buffer* b, const std::string& call)
{
    if (!bufferRequestValid(d, b) || !d.streaming)
        return failWith(EINVAL, call);
    if (config().fps > 0)
        return dequeueTimed(d, b, call);
    bool blocking = !nonBlocking(d);
    if (blocking) {
        // A blocking call waits out the dead time.
        d.timeoutsLeft = 0;
        d.timedOut = false;
    }
    if (d.queue.empty() || d.timeoutsLeft > 0 || d.timedOut)
        return failWith(blocking ? EIO : EAGAIN, call);
    if (int e = bufferFill(d, b))
        return failWith(e, call);
    readinessSync(d);
    return logged(0, 0, call + " index=" + std::to_string(b->index));
}

// The camera starts making frames afresh, numbered from 0.
void timedStreamStart(Device& d)
{
    d.streamStartNs = monotonicNs();
    d.framesMade = 0;
    d.filled.clear();
    d.readPending.clear();
}

// Strides and sizes are left out: a driver that misreports them still carries the same frames.
bool sameFrames(const Format& a, const Format& b)
{
    return a.width == b.width && a.height == b.height && a.pixelformat == b.pixelformat && a.field == b.field;
}

int streamSwitch(Device& d, const int* type, bool on, const std::string& call)
{
    if (!type || *type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return failWith(EINVAL, call);
    if (on) {
        if (d.count == 0)
            return failWith(EINVAL, call);
        // Link validation: the node must take what the source sends.
        if (config().pipeline && !sameFrames(d.format, d.source))
            return failWith(EPIPE, call);
        if (!d.streaming)
            timedStreamStart(d);
        d.streaming = true;
    } else {
        // Stopping hands every queued buffer back to the program, unfilled.
        d.streaming = false;
        for (auto& [index, b] : d.buffers)
            b.queued = false;
        d.queue.clear();
        d.filled.clear();
    }
    readinessSync(d);
    return logged(0, 0, call);
}

// ---- the other requests ---------------------------------------------------

int queryCap(v4l2_capability* cap, const std::string& call)
{
    memset(cap, 0, sizeof *cap);
    snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "rig_v4l2");
    snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "circle-steer virtual camera");
    snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof cap->bus_info, "platform:rig");
    cap->version = KERNEL_VERSION(6, 1, 0);
    // A driver that does not set V4L2_CAP_DEVICE_CAPS leaves the field cleared.
    cap->capabilities = config().unionCaps;
    cap->device_caps = (cap->capabilities & V4L2_CAP_DEVICE_CAPS) ? config().caps : 0;
    return logged(0, 0, call);
}

int cropCap(v4l2_cropcap* cc, const std::string& call)
{
    if (config().noCrop || cc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return failWith(EINVAL, call);
    cc->bounds = {0, 0, kMaxWidth, kMaxHeight};
    cc->defrect = cc->bounds;
    cc->pixelaspect = {1, 1};
    return logged(0, 0, call);
}

// Accepts any rectangle and stores nothing; frames keep showing the whole picture.
int cropSet(v4l2_crop* crop, const std::string& call)
{
    if (config().noCrop || crop->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return failWith(EINVAL, call);
    return logged(0, 0, call);
}

// `apply` tells S_FMT from TRY_FMT, which gets the same answer but leaves the device alone and is
// allowed while buffers exist.
int formatSet(Device& d, v4l2_format* f, bool apply, const std::string& call)
{
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return failWith(EINVAL, call);
    // The buffers were sized for the current format, so they have to be freed before it changes.
    if (apply && d.count > 0)
        return failWith(EBUSY, call);
    Format granted = formatGrant(f->fmt.pix);
    if (apply) {
        d.format = granted;
        d.frameValid = false;
    }
    formatFill(granted, f);
    return logged(0, 0, call);
}

int formatGet(const Device& d, v4l2_format* f, const std::string& call)
{
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return failWith(EINVAL, call);
    formatFill(d.format, f);
    return logged(0, 0, call);
}

// A program lists the formats by counting the index up until it gets EINVAL.
int formatEnum(v4l2_fmtdesc* f, const std::string& call)
{
    const std::vector<uint32_t>& offered = config().formats;
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= offered.size())
        return failWith(EINVAL, call);
    // Saved because the record is cleared before it is filled.
    uint32_t index = f->index;
    memset(f, 0, sizeof *f);
    f->index = index;
    f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f->pixelformat = offered[index];
    snprintf(reinterpret_cast<char*>(f->description), sizeof f->description, "%s", fourccText(offered[index]).c_str());
    return logged(0, 0, call);
}

// The names serve both the log and faultTake, so they have to match the list of calls that
// RIG_FAIL accepts. Null marks a request the camera does not know.
const char* requestName(unsigned int request)
{
    switch (request) {
    case VIDIOC_QUERYCAP: return "VIDIOC_QUERYCAP";
    case VIDIOC_ENUM_FMT: return "VIDIOC_ENUM_FMT";
    case VIDIOC_G_FMT: return "VIDIOC_G_FMT";
    case VIDIOC_S_FMT: return "VIDIOC_S_FMT";
    case VIDIOC_TRY_FMT: return "VIDIOC_TRY_FMT";
    case VIDIOC_REQBUFS: return "VIDIOC_REQBUFS";
    case VIDIOC_QUERYBUF: return "VIDIOC_QUERYBUF";
    case VIDIOC_QBUF: return "VIDIOC_QBUF";
    case VIDIOC_DQBUF: return "VIDIOC_DQBUF";
    case VIDIOC_STREAMON: return "VIDIOC_STREAMON";
    case VIDIOC_STREAMOFF: return "VIDIOC_STREAMOFF";
    case VIDIOC_CROPCAP: return "VIDIOC_CROPCAP";
    case VIDIOC_S_CROP: return "VIDIOC_S_CROP";
    default: return nullptr;
    }
}

std::string fieldText(uint32_t field)
{
    // In the order of the V4L2 field values, starting with V4L2_FIELD_ANY at 0.
    static const char* const names[] = {"any", "none", "top", "bottom", "interlaced", "seq_tb", "seq_bt",
                                        "alternate", "interlaced_tb", "interlaced_bt"};
    return field < sizeof names / sizeof names[0] ? names[field] : "field=" + std::to_string(field);
}

// The log line's name and details, from the record as the program passed it.
std::string requestCall(unsigned int request, const char* name, const void* arg)
{
    char text[96];
    switch (request) {
    case VIDIOC_S_FMT: {
        const v4l2_pix_format& p = static_cast<const v4l2_format*>(arg)->fmt.pix;
        snprintf(text, sizeof text, "%s %ux%u %s %s", name, p.width, p.height, fourccText(p.pixelformat).c_str(),
                 fieldText(p.field).c_str());
        return text;
    }
    case VIDIOC_REQBUFS: {
        const auto* r = static_cast<const v4l2_requestbuffers*>(arg);
        const char* memory = r->memory == V4L2_MEMORY_MMAP      ? "mmap"
                             : r->memory == V4L2_MEMORY_USERPTR ? "userptr"
                                                                : "other";
        snprintf(text, sizeof text, "%s memory=%s count=%u", name, memory, r->count);
        return text;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
        snprintf(text, sizeof text, "%s index=%u", name, static_cast<const v4l2_buffer*>(arg)->index);
        return text;
    default:
        return name;
    }
}

}  // namespace

// ---- entry points -----------------------------------------------------------

bool isDevicePath(const char* path)
{
    // Compares the text only, so a link or another spelling of the same path does not count as the
    // camera.
    return path && paths().device == path;
}

bool isCameraFd(int fd)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Does not create the device. The test for a negative number matters, since a closed device
    // has fd -1.
    return fd >= 0 && dev && dev->fd == fd;
}

// Hands back either the caller's pointer or one into the paths, which are kept for the life of the
// process, so there is nothing to free.
const char* serialRedirect(const char* path)
{
    const Paths& p = paths();
    if (path && !p.serialTarget.empty() && p.serial == path)
        return p.serialTarget.c_str();
    return path;
}

void serialOpened(int fd)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!serialFds)
        serialFds = new std::vector<int>;
    serialFds->push_back(fd);
}

bool isSerialFd(int fd)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return serialFds && std::find(serialFds->begin(), serialFds->end(), fd) != serialFds->end();
}

// The number has to be forgotten on close, because the kernel soon gives it to another file.
void serialClosed(int fd)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (serialFds)
        serialFds->erase(std::remove(serialFds->begin(), serialFds->end(), fd), serialFds->end());
}

// Decides and logs only whether the call succeeds; cameraStatFill supplies the record.
int cameraStat(const char* call)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (int e = faultTake("stat"))
        return failWith(e, call);
    return logged(0, 0, call);
}

void cameraStatFill(struct stat* st)
{
    memset(st, 0, sizeof *st);
    // A character device, so that the usual S_ISCHR test of a capture program passes.
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(kVideoMajor, 0);
    st->st_nlink = 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_blksize = 4096;
    st->st_ino = 1;
    st->st_dev = makedev(0, 5);
}

int cameraOpen(int flags)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::string call = "open ";
    int access = flags & O_ACCMODE;
    call += access == O_RDONLY ? "O_RDONLY" : access == O_WRONLY ? "O_WRONLY" : "O_RDWR";
    if (flags & O_NONBLOCK)
        call += "|O_NONBLOCK";
    if (flags & O_CLOEXEC)
        call += "|O_CLOEXEC";
    if (int e = faultTake("open"))
        return failWith(e, call);
    Device& d = device();
    if (d.fd >= 0)
        return failWith(EBUSY, call);

    const Config& c = config();
    if (d.picture.pixels.empty()) {
        if (c.image.empty())
            d.picture = imageGrey(kDefaultWidth, kDefaultHeight, 128);
        else if (!imageLoad(c.image, d.picture))
            fatal("RIG_IMAGE: cannot read a PNG or PPM picture from '" + c.image + "'");
    }
    int fd = eventfd(0, ((flags & O_NONBLOCK) ? EFD_NONBLOCK : 0) | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0)
        return failWith(errno, call);
    d.fd = fd;
    d.signalled = false;
    v4l2_pix_format initial;
    memset(&initial, 0, sizeof initial);
    initial.width = kDefaultWidth;
    initial.height = kDefaultHeight;
    initial.pixelformat = c.formats.front();
    d.format = formatGrant(initial);
    d.source = d.format;
    d.frameValid = false;
    d.streaming = false;
    d.sequence = 0;
    d.timeoutsLeft = c.timeouts;
    d.timedOut = false;
    // Read calls take frames from the moment the node is open.
    timedStreamStart(d);
    readinessSync(d);
    logged(0, 0, call);
    return fd;
}

int cameraIoctl(int, unsigned long requestLong, void* arg)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    Device& d = device();
    // The request travels as 32 bits: a program that passes it through an
    // int gets it sign-extended here.
    const auto request = static_cast<unsigned int>(requestLong);
    const char* name = requestName(request);
    if (!name) {
        char call[32];
        snprintf(call, sizeof call, "ioctl 0x%08x", request);
        return failWith(ENOTTY, call);
    }
    // Has to come before requestCall, which reads the record.
    if (!arg)
        return failWith(EFAULT, name);
    std::string call = requestCall(request, name, arg);
    // Taken before the handler runs, so an injected failure leaves the device and the program's
    // record as they were.
    if (int e = faultTake(name))
        return failWith(e, call);

    switch (request) {
    case VIDIOC_QUERYCAP: return queryCap(static_cast<v4l2_capability*>(arg), call);
    case VIDIOC_CROPCAP: return cropCap(static_cast<v4l2_cropcap*>(arg), call);
    case VIDIOC_S_CROP: return cropSet(static_cast<v4l2_crop*>(arg), call);
    case VIDIOC_S_FMT: return formatSet(d, static_cast<v4l2_format*>(arg), true, call);
    case VIDIOC_TRY_FMT: return formatSet(d, static_cast<v4l2_format*>(arg), false, call);
    case VIDIOC_G_FMT: return formatGet(d, static_cast<v4l2_format*>(arg), call);
    case VIDIOC_ENUM_FMT: return formatEnum(static_cast<v4l2_fmtdesc*>(arg), call);
    case VIDIOC_REQBUFS: return requestBuffers(d, static_cast<v4l2_requestbuffers*>(arg), call);
    case VIDIOC_QUERYBUF: return queryBuffer(d, static_cast<v4l2_buffer*>(arg), call);
    case VIDIOC_QBUF: return queueBuffer(d, static_cast<v4l2_buffer*>(arg), call);
    case VIDIOC_DQBUF: return dequeueBuffer(d, static_cast<v4l2_buffer*>(arg), call);
    case VIDIOC_STREAMON: return streamSwitch(d, static_cast<int*>(arg), true, call);
    case VIDIOC_STREAMOFF: return streamSwitch(d, static_cast<int*>(arg), false, call);
    }
    return failWith(ENOTTY, call);
}

void* cameraMmap(void* addr, size_t len, int prot, int flags, int, off_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    Device& d = device();
    char call[64];
    snprintf(call, sizeof call, "mmap len=%zu offset=%lld", len, static_cast<long long>(offset));
    // failWith returns an int, while mmap reports failure as MAP_FAILED.
    auto fail = [&](int e) {
        logLine("%s -> -1 %s", call, errnoName(e).c_str());
        errno = e;
        return MAP_FAILED;
    };
    if (int e = faultTake("mmap"))
        return fail(e);
    const size_t page = pageSize();
    // The mapping has to be shared, because frames arrive by writes to the memory file. The offset
    // must be one of the tokens QUERYBUF gives out, and the length may not reach into the next
    // buffer's slot.
    if (d.memory != V4L2_MEMORY_MMAP || !(flags & MAP_SHARED) || len == 0 || offset < 0 ||
        static_cast<uint64_t>(offset) % page != 0 || static_cast<uint64_t>(offset) / page >= d.count ||
        len > bufferSlot(d))
        return fail(EINVAL);
    // With 4096-byte pages an offset of 8192 is buffer 2, which really lies two slots into the
    // memory file.
    const auto index = static_cast<uint32_t>(static_cast<uint64_t>(offset) / page);
    if (!memfdCover(d, index))
        return fail(ENOMEM);
    const auto at = static_cast<off_t>(static_cast<uint64_t>(index) * bufferSlot(d));
    void* p = realMmap(addr, len, prot, flags, d.memfd, at);
    if (p == MAP_FAILED)
        return fail(errno);
    cameraMappings().push_back({p, len});
    logLine("%s -> 0", call);
    return p;
}

bool isCameraMapping(void* addr, size_t len)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!mappings)
        return false;
    return std::any_of(mappings->begin(), mappings->end(),
                       [&](const Mapping& m) { return m.addr == addr && m.len == len; });
}

int cameraMunmap(void* addr, size_t len)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    char call[48];
    snprintf(call, sizeof call, "munmap len=%zu", len);
    if (int e = faultTake("munmap"))
        return failWith(e, call);
    int r = realMunmap(addr, len);
    // Saved before the list is changed, which could overwrite errno.
    int e = errno;
    // A mapping that could not be removed stays listed, so a second attempt is still recognised.
    if (r == 0) {
        auto& m = cameraMappings();
        m.erase(std::remove_if(m.begin(), m.end(), [&](const Mapping& x) { return x.addr == addr && x.len == len; }),
                m.end());
    }
    return logged(r, e, call);
}

namespace {

// RIG_FPS: the oldest frame the read queue holds, its number in `sequence`;
// a blocking read waits for one. False when none is there.
bool readFrameTake(Device& d)
{
    framesArrive(d);
    if (!nonBlocking(d))
        while (d.readPending.empty()) {
            sleepNs(nextFrameInNs(d));
            framesArrive(d);
        }
    if (d.readPending.empty())
        return false;
    d.sequence = static_cast<uint32_t>(d.readPending.front());
    d.readPending.pop_front();
    return true;
}

}  // namespace

ssize_t cameraRead(int, void* buf, size_t len)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    Device& d = device();
    char call[48];
    snprintf(call, sizeof call, "read len=%zu", len);
    if (int e = faultTake("read"))
        return failWith(e, call);
    if (!(config().caps & V4L2_CAP_READWRITE))
        return failWith(EINVAL, call);
    if (d.count > 0)
        return failWith(EBUSY, call);
    if (d.timeoutsLeft > 0 || d.timedOut) {
        if (nonBlocking(d))
            return failWith(EAGAIN, call);
        d.timeoutsLeft = 0;
        d.timedOut = false;
    }
    if (config().fps > 0) {
        if (!readFrameTake(d))
            return failWith(EAGAIN, call);
        snprintf(call, sizeof call, "read len=%zu sequence=%u", len, d.sequence);
    }
    const std::vector<uint8_t>* frame = currentFrame(d);
    if (!frame)
        return failWith(ENOMEM, call);
    size_t n = std::min(len, frame->size());
    const Partial& shortRead = config().shortRead;
    if (shortRead.span.covers(d.sequence))
        n = std::min<size_t>(n, shortRead.bytes.of(frame->size()));
    memcpy(buf, frame->data(), n);
    d.sequence++;
    readinessSync(d);
    return logged(static_cast<ssize_t>(n), 0, call);
}

namespace {

// RIG_FPS: a wait on the camera that the frames the camera makes meanwhile
// end, as a driver's interrupt would: the real wait is cut into pieces that
// end at each frame's time. A frame that finds no buffer queued wakes nobody.
int timedSelect(std::unique_lock<std::recursive_mutex>& guard, Device& d, int n, fd_set* r, fd_set* w,
                fd_set* e, struct timeval* tv)
{
    const fd_set none = {};
    const fd_set askedR = *r, askedW = w ? *w : none, askedE = e ? *e : none;
    const bool forever = tv == nullptr;
    const int64_t deadline =
        forever ? 0 : monotonicNs() + static_cast<int64_t>(tv->tv_sec) * 1000000000 + tv->tv_usec * 1000;
    for (;;) {
        framesArrive(d);
        const int64_t left = forever ? INT64_MAX : std::max<int64_t>(0, deadline - monotonicNs());
        const int64_t piece = std::min(left, nextFrameInNs(d));
        struct timeval step = {static_cast<time_t>(piece / 1000000000),
                               static_cast<suseconds_t>((piece % 1000000000 + 999) / 1000)};
        *r = askedR;
        if (w)
            *w = askedW;
        if (e)
            *e = askedE;
        guard.unlock();
        const int result = realSelect(n, r, w, e, &step);
        const int err = errno;
        guard.lock();
        if (!forever) {
            const int64_t remaining = std::max<int64_t>(0, deadline - monotonicNs());
            tv->tv_sec = static_cast<time_t>(remaining / 1000000000);
            tv->tv_usec = static_cast<suseconds_t>((remaining % 1000000000) / 1000);
        }
        if (result != 0 || (!forever && monotonicNs() >= deadline))
            return logged(result, err, "select");
    }
}

}  // namespace

int cameraSelect(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv)
{
    std::unique_lock<std::recursive_mutex> guard(lock);
    Device& d = device();
    if (int err = faultTake("select"))
        return failWith(err, "select");
    if (d.timeoutsLeft > 0) {
        // A second without a frame, without the second.
        --d.timeoutsLeft;
        d.timedOut = true;
        // Nothing ready: select clears the sets' first n descriptors.
        for (fd_set* s : {r, w, e})
            for (int fd = 0; s && fd < n && fd < FD_SETSIZE; ++fd)
                FD_CLR(fd, s);
        readinessSync(d);
        return logged(0, 0, "select");
    }
    // The second that timed out is over: the frame comes now.
    d.timedOut = false;
    if (config().fps > 0 && r && d.fd >= 0 && d.fd < n && d.fd < FD_SETSIZE && FD_ISSET(d.fd, r))
        return timedSelect(guard, d, n, r, w, e, tv);
    readinessSync(d);
    guard.unlock();
    int result = realSelect(n, r, w, e, tv);
    int err = errno;
    guard.lock();
    return logged(result, err, "select");
}

int cameraClose(int fd)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    Device& d = device();
    if (int e = faultTake("close")) {
        // Linux releases the descriptor even when close reports an error.
        realClose(fd);
        d.fd = -1;
        buffersFree(d);
        return failWith(e, "close");
    }
    int r = realClose(fd);
    int e = errno;
    // From here on isCameraFd no longer matches, so a file that later gets the same number is left
    // alone.
    d.fd = -1;
    d.streaming = false;
    buffersFree(d);
    return logged(r, e, "close");
}

}  // namespace rig
