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

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    static const auto next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    static long passes = passesLeft();
    if (static_cast<unsigned int>(request) == static_cast<unsigned int>(VIDIOC_QBUF) &&
        passes >= 0 && passes-- == 0) {
        errno = EIO;
        return -1;
    }
    return next(fd, request, arg);
}
