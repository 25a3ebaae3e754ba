// The layouts that a 32-bit program built with 64-bit time (_TIME_BITS=64)
// hands to __ioctl_time64 and __select64, for code built with the original
// ones that stands between such a program and the C library: the rig's
// camera, and the real-driver suite's stopwatch.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <linux/videodev2.h>

#include <cstdint>

#if __TIMESIZE == 32

struct Timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};

// struct v4l2_buffer as a program with 64-bit time sees it: the same
// fields, the timestamp two 64-bit words.
struct V4l2BufferTime64 {
    uint32_t index;
    uint32_t type;
    uint32_t bytesused;
    uint32_t flags;
    uint32_t field;
    Timeval64 timestamp;
    v4l2_timecode timecode;
    uint32_t sequence;
    uint32_t memory;
    union {
        uint32_t offset;
        unsigned long userptr;
        v4l2_plane* planes;
        int32_t fd;
    } m;
    uint32_t length;
    uint32_t reserved2;
    union {
        int32_t request_fd;
        uint32_t reserved;
    };
};

// The request number a 64-bit-time program uses for `request`, whose
// argument is a v4l2_buffer: the size of the structure is part of it.
constexpr unsigned long time64Request(unsigned long request)
{
    return _IOC(_IOC_DIR(request), _IOC_TYPE(request), _IOC_NR(request), sizeof(V4l2BufferTime64));
}

#endif
