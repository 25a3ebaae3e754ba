// Preloaded in front of the rig: fails the one VIDIOC_QBUF that follows a
// given number of successful ones with EIO. The re-queue of a handled frame's
// buffer comes after the queueing at stream start, out of reach of faults
// that hit the first calls of a request.
#include <dlfcn.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

long passesLeft()
{
    const char* text = getenv("CAPTURE_QBUF_FAIL_AFTER");
    return text ? atol(text) : -1;
}

// The shim defines both the original ioctl and, on 32-bit machines, the one
// of programs built with 64-bit time, each by its own name whatever this
// build's defaults, each passing on to the next definition of that name.
// The request is told by its number alone: the size that is part of it
// differs with the layout of the time in v4l2_buffer.
int faultOrPass(const char* name, int fd, unsigned long request, void* arg)
{
    static long passes = passesLeft();
    if (_IOC_TYPE(request) == _IOC_TYPE(VIDIOC_QBUF) && _IOC_NR(request) == _IOC_NR(VIDIOC_QBUF) &&
        passes >= 0 && passes-- == 0) {
        errno = EIO;
        return -1;
    }
    const auto next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, name));
    return next(fd, request, arg);
}

}  // namespace

extern "C" int requeueFaultIoctl(int fd, unsigned long request, ...) __asm__("ioctl");
extern "C" int requeueFaultIoctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return faultOrPass("ioctl", fd, request, arg);
}

#if __TIMESIZE == 32
extern "C" int requeueFaultIoctlTime64(int fd, unsigned long request, ...) __asm__("__ioctl_time64");
extern "C" int requeueFaultIoctlTime64(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    return faultOrPass("__ioctl_time64", fd, request, arg);
}
#endif
