// vm-frame-clock.so: the real-driver suite's stopwatch for the program's
// timed cases, preloaded into the program (LD_PRELOAD) in the guest alone.
// The program has no test hooks; this watches its calls from outside and
// logs, one line each, with CLOCK_MONOTONIC in nanoseconds, the clock of
// the buffers' timestamps:
//
//   S T                      VIDIOC_STREAMON
//   D T INDEX SEQUENCE TS    VIDIOC_DQBUF gave buffer INDEX, the driver's
//                            frame SEQUENCE, timestamped TS
//   E T                      VIDIOC_DQBUF found no buffer ready (EAGAIN)
//   Q T INDEX                VIDIOC_QBUF gave buffer INDEX back
//   W T TEXT                 a write to the drive link's port, TEXT its
//                            bytes up to the line's end
//
// into the file FRAME_CLOCK_LOG; the port is FRAME_CLOCK_PORT. A stop
// signal's handler writes the stop line too, so everything on the way is
// async-signal-safe: no allocation, no stdio, each line one write().
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "time64_layouts.h"

namespace {

using IoctlCall = int (*)(int, unsigned long, ...);
using WriteCall = ssize_t (*)(int, const void*, size_t);

IoctlCall realIoctl;
IoctlCall realIoctlTime64;  // a 32-bit C library's entry for 64-bit-time programs
WriteCall realWrite;
int logFd = -1;
char portPath[256];

__attribute__((constructor)) void clockStart()
{
    realIoctl = reinterpret_cast<IoctlCall>(dlsym(RTLD_NEXT, "ioctl"));
    realIoctlTime64 = reinterpret_cast<IoctlCall>(dlsym(RTLD_NEXT, "__ioctl_time64"));
    realWrite = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    const char* log = std::getenv("FRAME_CLOCK_LOG");
    const char* port = std::getenv("FRAME_CLOCK_PORT");
    if (log)
        logFd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (port && std::strlen(port) < sizeof portPath)
        std::strcpy(portPath, port);
}

// One log line, built in place.
class Line {
public:
    explicit Line(char kind)
    {
        text_[length_++] = kind;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        number(uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec));
    }

    void number(uint64_t value)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0);
        put(' ');
        while (count > 0)
            put(digits[--count]);
    }

    // BYTES up to the first carriage return or line feed, unprintable ones as '.'.
    void text(const char* bytes, size_t count)
    {
        put(' ');
        for (size_t i = 0; i < count && bytes[i] != '\r' && bytes[i] != '\n'; ++i)
            put(bytes[i] >= 32 && bytes[i] < 127 ? bytes[i] : '.');
    }

    ~Line()
    {
        text_[length_++] = '\n';
        if (logFd >= 0 && realWrite)
            realWrite(logFd, text_, length_);
    }

    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

private:
    void put(char c)
    {
        if (length_ < sizeof text_ - 1)
            text_[length_++] = c;
    }

    char text_[96];
    size_t length_ = 0;
};

bool isPort(int fd)
{
    if (fd <= 2 || portPath[0] == '\0')
        return false;
    char self[32] = "/proc/self/fd/";
    size_t at = std::strlen(self);
    char digits[12];
    int count = 0;
    for (unsigned value = unsigned(fd); value > 0; value /= 10)
        digits[count++] = char('0' + value % 10);
    while (count > 0)
        self[at++] = digits[--count];
    self[at] = '\0';
    char target[sizeof portPath];
    const ssize_t length = readlink(self, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    return std::strcmp(target, portPath) == 0;
}

// BUFFER is a v4l2_buffer in either layout: the fields logged have the same
// names in both.
template <typename Buffer>
void bufferLog(unsigned long request, int result, int error, const Buffer* buffer)
{
    if (request == VIDIOC_DQBUF && result == 0) {
        Line line('D');
        line.number(buffer->index);
        line.number(buffer->sequence);
        line.number(uint64_t(buffer->timestamp.tv_sec) * 1000000000u + uint64_t(buffer->timestamp.tv_usec) * 1000u);
    } else if (request == VIDIOC_DQBUF && error == EAGAIN) {
        Line line('E');
    } else if (request == VIDIOC_QBUF && result == 0) {
        Line line('Q');
        line.number(buffer->index);
    }
}

}  // namespace

extern "C" int ioctl(int, unsigned long, ...);
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (!realIoctl) {
        errno = ENOSYS;
        return -1;
    }
    const int result = realIoctl(fd, request, argument);
    const int error = errno;
    if (request == VIDIOC_DQBUF || request == VIDIOC_QBUF)
        bufferLog(request, result, error, static_cast<const v4l2_buffer*>(argument));
    else if (request == VIDIOC_STREAMON && result == 0)
        Line line('S');
    errno = error;
    return result;
}

#if __TIMESIZE == 32
// A 32-bit program built with 64-bit time calls this in place of ioctl, with
// the buffer requests' own numbers and layout.
extern "C" int __ioctl_time64(int, unsigned long, ...);
extern "C" int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (!realIoctlTime64) {
        errno = ENOSYS;
        return -1;
    }
    const int result = realIoctlTime64(fd, request, argument);
    const int error = errno;
    const auto* buffer = static_cast<const V4l2BufferTime64*>(argument);
    const auto number = static_cast<unsigned int>(request);
    if (number == static_cast<unsigned int>(time64Request(VIDIOC_DQBUF)))
        bufferLog(VIDIOC_DQBUF, result, error, buffer);
    else if (number == static_cast<unsigned int>(time64Request(VIDIOC_QBUF)))
        bufferLog(VIDIOC_QBUF, result, error, buffer);
    else if (request == VIDIOC_STREAMON && result == 0)
        Line line('S');
    errno = error;
    return result;
}
#endif

extern "C" ssize_t write(int fd, const void* bytes, size_t count)
{
    if (!realWrite) {
        errno = ENOSYS;
        return -1;
    }
    if (isPort(fd)) {
        const int error = errno;
        Line line('W');
        line.text(static_cast<const char*>(bytes), count);
        errno = error;
    }
    return realWrite(fd, bytes, count);
}
