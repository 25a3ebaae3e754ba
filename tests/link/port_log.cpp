/*
 * Logs the calls made on one watched descriptor as lines of text and hands each call on to the C
 * library through its __real_ name. A test starts with portWatch, runs the link, then reads the
 * log through portCalls or portCallCount. The hook and the UART emulation have to be set after
 * portWatch, because it clears both. ioctl calls are not logged; they are only redirected while
 * the emulation is on.
 */
#include "tests/link/port_log.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <thread>

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_usleep(useconds_t microseconds);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_tcflush(int fd, int queue);

ssize_t __wrap_read(int fd, void* buffer, size_t size);
ssize_t __wrap_write(int fd, const void* data, size_t size);
int __wrap_usleep(useconds_t microseconds);
int __wrap_ioctl(int fd, unsigned long request, ...);
int __wrap_tcflush(int fd, int queue);
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
// Built with 64-bit time on a 32-bit machine, the link calls __ioctl_time64
// (on a 64-bit machine, where newer C libraries also set __USE_TIME_BITS64,
// there is no such function).
int __real___ioctl_time64(int fd, unsigned long request, ...);
int __wrap___ioctl_time64(int fd, unsigned long request, ...);
#endif
}

namespace {

// Atomic, so that a wrapper running on another thread can compare against it; -1 means that
// nothing is watched.
std::atomic<int> watched{-1};
std::atomic<int> uartFarEnd{-1};
std::mutex callsLock;
std::vector<std::string> calls;
std::function<void(int)> afterRead;
// Goes up only while a hook is set.
int readCount = 0;

void callAdd(std::string call)
{
    std::lock_guard<std::mutex> hold(callsLock);
    calls.push_back(std::move(call));
}

}  // namespace

std::vector<std::string> portCalls()
{
    std::lock_guard<std::mutex> hold(callsLock);
    return calls;
}

int portCallCount(const std::string& word)
{
    int count = 0;
    // The space after the word has to match too: "write" counts "write D,0,0", while "writ" counts
    // nothing.
    for (const auto& call : portCalls())
        if (call.compare(0, word.size() + 1, word + " ") == 0)
            ++count;
    return count;
}

void portWatch(int fd)
{
    {
        std::lock_guard<std::mutex> hold(callsLock);
        calls.clear();
    }
    afterRead = nullptr;
    readCount = 0;
    uartFarEnd = -1;
    // Set last, so that a newly watched descriptor starts with everything reset.
    watched = fd;
}

void portUnwatch()
{
    watched = -1;
    uartFarEnd = -1;
    afterRead = nullptr;
}

void portAfterRead(std::function<void(int)> hook)
{
    afterRead = std::move(hook);
}

void portEmulateUart(int farEnd)
{
    uartFarEnd = farEnd;
}

int pendingInput(int fd)
{
    int count = 0;
    if (__real_ioctl(fd, FIONREAD, &count) == -1)
        return -1;
    return count;
}

void portJam(int fd)
{
    const std::string block(4096, 'x');
    // The terminal moves bytes on to its far end in the background: keep
    // writing until a whole round after a rest is refused.
    for (;;) {
        ssize_t taken = 0;
        ssize_t n;
        // fd has to be non-blocking: on a blocking one this write would wait for room instead of
        // failing when the queue is full.
        while ((n = __real_write(fd, block.data(), block.size())) > 0)
            taken += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A refused block is not enough: the single byte shows that there is no room left at all.
        if (taken == 0 && __real_write(fd, block.data(), 1) <= 0)
            return;
    }
}

ssize_t __wrap_read(int fd, void* buffer, size_t size)
{
    ssize_t n = __real_read(fd, buffer, size);
    if (fd == watched) {
        // The size asked for is logged, not the size received. The hook runs after the real read,
        // so bytes it sends can only be seen by the next read.
        callAdd("read " + std::to_string(size));
        if (afterRead)
            afterRead(++readCount);
    }
    return n;
}

ssize_t __wrap_write(int fd, const void* data, size_t size)
{
    // Logged before it is tried, so refused writes count as attempts.
    if (fd == watched)
        callAdd("write " + std::string(static_cast<const char*>(data), size));
    return __real_write(fd, data, size);
}

int __wrap_usleep(useconds_t microseconds)
{
    // usleep names no descriptor, so a pause on any thread counts while something is watched.
    if (watched != -1)
        callAdd("pause " + std::to_string(microseconds));
    return __real_usleep(microseconds);
}

namespace {

template <typename Real>
int portIoctl(int fd, unsigned long request, void* argument, Real real)
{
    if (fd == watched && uartFarEnd != -1 && request == TIOCOUTQ) {
        // What the far end has not read yet is what a UART would still hold.
        return real(uartFarEnd, FIONREAD, argument);
    }
    return real(fd, request, argument);
}

}  // namespace

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    return portIoctl(fd, request, argument, __real_ioctl);
}

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
int __wrap___ioctl_time64(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    return portIoctl(fd, request, argument, __real___ioctl_time64);
}
#endif

int __wrap_tcflush(int fd, int queue)
{
    if (fd == watched) {
        callAdd("flush " + std::to_string(queue));
        // Bytes that have crossed to the far end are out of reach of a flush on fd, so they are
        // dropped from the far end's input. A flush of the input alone leaves them there.
        if (uartFarEnd != -1 && (queue == TCOFLUSH || queue == TCIOFLUSH))
            __real_tcflush(uartFarEnd, TCIFLUSH);
    }
    return __real_tcflush(fd, queue);
}
