// Streaming on and off, and taking one filled frame by the chosen I/O method.

// The checks on a buffer the driver hands back guard the frame handler
// against a buffer the program never queued: they stay on in every build.
#undef NDEBUG
#include <cassert>

#include <linux/videodev2.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/settings.h"
#include "capture/capture.h"
#include "fatal/errno_exit.h"
#include "vision/frame_handler.h"

static void bufferQueue(struct v4l2_buffer& buf)
{
    if (xioctl(fd, VIDIOC_QBUF, &buf) == -1)
        errno_exit("VIDIOC_QBUF");
}

static void streamSwitch(unsigned long request, const char* name)
{
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, static_cast<int>(request), &type) == -1)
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

// One read() fills record 0; a non-blocking read with nothing ready says so.
static int frameReadRead()
{
    if (read(fd, buffers[0].start, buffers[0].length) == -1) {
        if (errno == EAGAIN)
            return 0;
        errno_exit("read");
    }
    imageProcess(buffers[0].start);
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

static int frameReadMmap()
{
    struct v4l2_buffer buf;
    if (!bufferDequeue(buf, V4L2_MEMORY_MMAP))
        return 0;
    assert(buf.index < n_buffers);
    imageProcess(buffers[buf.index].start);
    bufferQueue(buf);
    return 1;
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
    assert(i < n_buffers);
    imageProcess(reinterpret_cast<const void*>(buf.m.userptr));
    bufferQueue(buf);
    return 1;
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
