// Streaming on and off, and taking one filled frame by the chosen I/O method.

#include <linux/videodev2.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "capture/capture.h"
#include "capture/frame_whole.h"
#include "fatal/errno_exit.h"
#include "link/steer.h"
#include "settings/settings.h"
#include "vision/frame_handler.h"

// A buffer the driver hands back that the program never queued: no frame in
// it can be trusted. The check holds in every build, whatever NDEBUG says; a
// failure writes the C library's assertion report and aborts, releasing
// nothing.
#define BUFFER_CHECK(condition) \
    ((condition) ? void(0) : unqueuedBufferAbort(#condition, __LINE__, __PRETTY_FUNCTION__))

[[noreturn]] static void unqueuedBufferAbort(const char* condition, unsigned int line, const char* function)
{
    fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, __FILE__, line,
            function, condition);
    abort();
}

static void bufferQueue(struct v4l2_buffer& buf)
{
    if (xioctl(fd, VIDIOC_QBUF, &buf) == -1)
        errno_exit("VIDIOC_QBUF");
}

static void streamSwitch(unsigned long request, const char* name)
{
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, static_cast<int>(request), &type) == 0)
        return;
    // A media-controller pipeline checks its links when the stream starts.
    if (request == VIDIOC_STREAMON && errno == EPIPE)
        pipelineMismatchExit(errno);
    errno_exit(name);
}

// Hands buffer `index` to the driver for filling, as the I/O method needs it.
static void bufferQueueIndex(unsigned int index)
{
    struct v4l2_buffer buf;
    memset(&buf, 0, sizeof buf);
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.index = index;
    if (io == IO_METHOD_MMAP) {
        buf.memory = V4L2_MEMORY_MMAP;
    } else {
        buf.memory = V4L2_MEMORY_USERPTR;
        buf.m.userptr = reinterpret_cast<unsigned long>(buffers[index].start);
        buf.length = buffers[index].length;
    }
    bufferQueue(buf);
}

// Whole frames skipped since the stream started (-s).
static unsigned int framesSkipped = 0;
// In a run of several frames by read calls: a frame was handled with a
// pause, and what the driver holds now is older than its end.
static bool readAfterHandled = false;

// In a run of several frames: when the work and pause of the last handled
// frame ended, on the clock of the drivers' monotonic timestamps (0: none
// yet, or the last frame steered without a pause), and the stale frames
// handed back since.
static int64_t handledEndNs = 0;
static unsigned int staleInRow = 0;

void captureStart()
{
    framesSkipped = 0;
    readAfterHandled = false;
    handledEndNs = 0;
    staleInRow = 0;
    if (io != IO_METHOD_MMAP && io != IO_METHOD_USERPTR)
        return;
    for (unsigned int i = 0; i < n_buffers; ++i)
        bufferQueueIndex(i);
    streamSwitch(VIDIOC_STREAMON, "VIDIOC_STREAMON");
}

void captureStop()
{
    if (io == IO_METHOD_MMAP || io == IO_METHOD_USERPTR)
        streamSwitch(VIDIOC_STREAMOFF, "VIDIOC_STREAMOFF");
}

// A whole frame while the camera is still settling: counted, not handled.
static bool frameSkipped()
{
    if (framesSkipped >= framesToSkip)
        return false;
    ++framesSkipped;
    return true;
}

// A run of several frames decides each time on the newest the camera has:
// frames that queued up during the last frame's work and pause are stale.
// A single-frame run takes the first one, as it always has. Skipping takes
// each frame as it comes: every one counts towards the camera settling.
static bool newestWanted()
{
    return framesToHandle != 1 && framesSkipped >= framesToSkip;
}

// A read brings no timestamp to tell a frame's age. After a frame handled
// with a pause, every frame that is ready at once was made during its work
// and pause:
// those are read and dropped, and the loop waits for the next one. At most
// this many: a camera that always has one ready cannot keep the loop
// reading, and its next frame is as fresh as any.
static const unsigned int staleReadsMost = 4;

static void staleReadsDrop()
{
    readAfterHandled = false;
    for (unsigned int i = 0; i < staleReadsMost; ++i)
        if (read(fd, buffers[0].start, buffers[0].length) == -1) {
            if (errno == EAGAIN)
                return;
            errno_exit("read");
        }
}

// One read() fills record 0; a non-blocking read with nothing ready says so,
// and a frame that came short counts as none.
static int frameReadRead()
{
    if (readAfterHandled) {
        staleReadsDrop();
        return 0;
    }
    const ssize_t n = read(fd, buffers[0].start, buffers[0].length);
    if (n == -1) {
        if (errno == EAGAIN)
            return 0;
        errno_exit("read");
    }
    if (!frameWhole(false, static_cast<uint64_t>(n)) || frameSkipped())
        return 0;
    imageProcess(buffers[0].start, bytesPerLine);
    readAfterHandled = framesToHandle != 1 && steerPaused;
    return 1;
}

// Dequeues one filled buffer. Returns false when none is ready yet.
static bool bufferDequeue(struct v4l2_buffer& buf, enum v4l2_memory memory)
{
    memset(&buf, 0, sizeof buf);
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = memory;
    if (xioctl(fd, VIDIOC_DQBUF, &buf) == -1) {
        if (errno == EAGAIN)
            return false;
        errno_exit("VIDIOC_DQBUF");
    }
    return true;
}

// The frame's place in the stream: its sequence number, and for a driver
// that counts no sequence, its timestamp. A tie goes to the one dequeued
// later, as drivers hand buffers back in the order they filled them.
static bool frameNewer(const struct v4l2_buffer& later, const struct v4l2_buffer& earlier)
{
    if (later.sequence != earlier.sequence)
        return static_cast<int32_t>(later.sequence - earlier.sequence) > 0;
    if (later.timestamp.tv_sec != earlier.timestamp.tv_sec)
        return later.timestamp.tv_sec > earlier.timestamp.tv_sec;
    return later.timestamp.tv_usec >= earlier.timestamp.tv_usec;
}

// A buffer the driver hands back must be one the program queued; the checks
// abort otherwise.
static void mmapBufferCheck(const struct v4l2_buffer& buf)
{
    BUFFER_CHECK(buf.index < n_buffers);
}

static void userptrBufferCheck(const struct v4l2_buffer& buf)
{
    unsigned int i;
    for (i = 0; i < n_buffers; ++i)
        if (buf.m.userptr == reinterpret_cast<unsigned long>(buffers[i].start) &&
            buf.length == buffers[i].length)
            break;
    BUFFER_CHECK(i < n_buffers);
}

// Takes every other ready buffer as well and keeps the newest in `buf`; the
// older ones go back to the driver untreated, to be filled again. At most
// as many as there are buffers: a driver that refills them at once cannot
// keep the loop taking.
static void newestKeep(struct v4l2_buffer& buf, enum v4l2_memory memory,
                       void (*check)(const struct v4l2_buffer&))
{
    for (unsigned int i = 1; i < n_buffers; ++i) {
        struct v4l2_buffer next;
        if (!bufferDequeue(next, memory))
            return;
        check(next);
        if (frameNewer(next, buf))
            std::swap(buf, next);
        bufferQueue(next);
    }
}

static int64_t monotonicNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// When a frame was made, against the end of the last handled frame's work
// and pause. Only a driver's monotonic timestamps can tell.
enum class FrameAge { Unknown, BeforeLastPauseEnd, AfterIt };

static FrameAge frameAge(const struct v4l2_buffer& buf)
{
    if (handledEndNs == 0 ||
        (buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        return FrameAge::Unknown;
    const int64_t made = static_cast<int64_t>(buf.timestamp.tv_sec) * 1000000000 +
                         static_cast<int64_t>(buf.timestamp.tv_usec) * 1000;
    return made < handledEndNs ? FrameAge::BeforeLastPauseEnd : FrameAge::AfterIt;
}

// A whole frame goes to the frame handler, unless the camera is still
// settling; a damaged one counts as no frame. Either way the buffer goes
// back to the driver.
static int bufferHandle(struct v4l2_buffer& buf, const void* start)
{
    const bool handled = bufferWhole(buf) && !frameSkipped();
    if (handled) {
        imageProcess(start, bytesPerLine);
        if (framesToHandle != 1) {
            // Without a pause nothing waited long: the newest ready frame is
            // taken at once, even one made during this frame's work, so that
            // a frame's work longer than the camera's period does not halve
            // the decisions a second.
            handledEndNs = steerPaused ? monotonicNs() : 0;
            staleInRow = 0;
        }
    }
    bufferQueue(buf);
    return handled ? 1 : 0;
}

// The newest of the frames ready: even the first one made after the last
// frame's pause may have a newer one beside it when the loop came late to
// it. A newest one made before that pause ended shows the scene as it was
// before the last decision took effect: it goes back too, and the loop
// waits for the next one, made within a frame period. A driver whose stamps
// are off cannot hold the loop: once every buffer has come back stale, the
// next frame is taken as it is. Returns false when the loop is to wait.
static bool newestTake(struct v4l2_buffer& buf, enum v4l2_memory memory,
                       void (*check)(const struct v4l2_buffer&))
{
    newestKeep(buf, memory, check);
    if (frameAge(buf) != FrameAge::BeforeLastPauseEnd || staleInRow >= n_buffers)
        return true;
    ++staleInRow;
    bufferQueue(buf);
    return false;
}

static int frameReadMmap()
{
    struct v4l2_buffer buf;
    if (!bufferDequeue(buf, V4L2_MEMORY_MMAP))
        return 0;
    mmapBufferCheck(buf);
    if (newestWanted() && !newestTake(buf, V4L2_MEMORY_MMAP, mmapBufferCheck))
        return 0;
    return bufferHandle(buf, buffers[buf.index].start);
}

static int frameReadUserptr()
{
    struct v4l2_buffer buf;
    if (!bufferDequeue(buf, V4L2_MEMORY_USERPTR))
        return 0;
    userptrBufferCheck(buf);
    if (newestWanted() && !newestTake(buf, V4L2_MEMORY_USERPTR, userptrBufferCheck))
        return 0;
    return bufferHandle(buf, reinterpret_cast<const void*>(buf.m.userptr));
}

int frameRead()
{
    switch (io) {
    case IO_METHOD_READ:
        return frameReadRead();
    case IO_METHOD_MMAP:
        return frameReadMmap();
    case IO_METHOD_USERPTR:
        return frameReadUserptr();
    default:
        return 0;
    }
}
