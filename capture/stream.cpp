// Streaming on and off, and taking one filled frame by the chosen I/O method.

#include <linux/videodev2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "capture/frame_whole.h"
#include "fatal/errno_exit.h"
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

void captureStart()
{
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

// One read() fills record 0; a non-blocking read with nothing ready says so,
// and a frame that came short counts as none.
static int frameReadRead()
{
    const ssize_t n = read(fd, buffers[0].start, buffers[0].length);
    if (n == -1) {
        if (errno == EAGAIN)
            return 0;
        errno_exit("read");
    }
    if (!frameWhole(false, static_cast<uint64_t>(n)))
        return 0;
    imageProcess(buffers[0].start, bytesPerLine);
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

// A whole frame goes to the frame handler; a damaged one counts as no frame.
// Either way the buffer goes back to the driver.
static int bufferHandle(struct v4l2_buffer& buf, const void* start)
{
    const bool whole = bufferWhole(buf);
    if (whole)
        imageProcess(start, bytesPerLine);
    bufferQueue(buf);
    return whole ? 1 : 0;
}

static int frameReadMmap()
{
    struct v4l2_buffer buf;
    if (!bufferDequeue(buf, V4L2_MEMORY_MMAP))
        return 0;
    BUFFER_CHECK(buf.index < n_buffers);
    return bufferHandle(buf, buffers[buf.index].start);
}

static int frameReadUserptr()
{
    struct v4l2_buffer buf;
    if (!bufferDequeue(buf, V4L2_MEMORY_USERPTR))
        return 0;
    unsigned int i;
    for (i = 0; i < n_buffers; ++i)
        if (buf.m.userptr == reinterpret_cast<unsigned long>(buffers[i].start) &&
            buf.length == buffers[i].length)
            break;
    BUFFER_CHECK(i < n_buffers);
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
