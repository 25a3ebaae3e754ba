// The stop line on a signal, inside one process: what the five signals do
// while caught and after, a signal that lands in the middle of a line, a
// line that refuses the stop line for a while or for ever, and a second
// signal while the first one's stop line goes out. The suite is linked with
// --wrap=write and --wrap=ioctl: a write can take part of a line or refuse
// it, and raise a signal before it returns; the output queue of a line can
// be made to never empty, or its first look raise a signal.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/SerialComm.h"
#include "link/steer.h"
#include "link/stop_signals.h"
#include "tests/support/pty_peer.h"

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __wrap_write(int fd, const void* data, size_t size);
int __real_ioctl(int fd, unsigned long request, ...);
int __wrap_ioctl(int fd, unsigned long request, ...);
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
// Built with 64-bit time on a 32-bit machine, the link calls __ioctl_time64
// (on a 64-bit machine, where newer C libraries also set __USE_TIME_BITS64,
// there is no such function).
int __real___ioctl_time64(int fd, unsigned long request, ...);
int __wrap___ioctl_time64(int fd, unsigned long request, ...);
#endif
}

namespace {

// One write on the scripted descriptor: it takes at most `take` bytes of what
// it is offered, or with a `refusal` (an errno) none at all, and then raises
// `raised` (0: nothing) before it returns. A step can first stall for
// `stallMs`, as a process that the scheduler holds up.
struct WriteStep {
    size_t take;
    int refusal;
    int raised;
    int stallMs = 0;
};

// The next writes on this descriptor follow the script, one step each; then
// they pass through again.
int scriptFd = -1;
WriteStep script[3];
int scriptLength = 0;
int scriptDone = 0;

void writesScript(int fd, const std::vector<WriteStep>& steps)
{
    scriptLength = 0;
    scriptDone = 0;
    for (const WriteStep& step : steps)
        if (scriptLength < static_cast<int>(sizeof script / sizeof script[0]))
            script[scriptLength++] = step;
    scriptFd = fd;
}

// TIOCOUTQ on this descriptor always reports bytes waiting.
int stuckFd = -1;
// The first TIOCOUTQ on this descriptor raises this signal; once.
int drainRaiseFd = -1;
int drainRaised = 0;

}  // namespace

namespace {

template <typename Real>
int lineIoctl(int fd, unsigned long request, void* arg, Real real)
{
    if (fd == stuckFd && request == TIOCOUTQ) {
        *static_cast<int*>(arg) = 7;
        return 0;
    }
    if (fd == drainRaiseFd && request == TIOCOUTQ) {
        drainRaiseFd = -1;
        raise(drainRaised);
    }
    return real(fd, request, arg);
}

}  // namespace

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return lineIoctl(fd, request, arg, __real_ioctl);
}

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
int __wrap___ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return lineIoctl(fd, request, arg, __real___ioctl_time64);
}
#endif

ssize_t __wrap_write(int fd, const void* data, size_t size)
{
    if (fd != scriptFd || scriptDone == scriptLength)
        return __real_write(fd, data, size);
    const WriteStep& step = script[scriptDone++];
    if (step.stallMs > 0)
        poll(nullptr, 0, step.stallMs);
    ssize_t n = -1;
    if (step.refusal != 0)
        errno = step.refusal;
    else
        n = __real_write(fd, data, size < step.take ? size : step.take);
    int error = errno;
    if (step.raised != 0)
        raise(step.raised);
    errno = error;
    return n;
}

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

bool isDefault(int sig)
{
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
}

bool isIgnored(int sig)
{
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

TEST(StopSignals, CatchTakesOnlyWhatWasNotIgnoredAndReleaseGivesItBack)
{
    PtyPeer peer;
    SerialComm link;
    ASSERT_EQ(link.connect(peer.slavePath().c_str(), B230400), 0);
    signal(SIGHUP, SIG_IGN);
    stopSignalsCatch(link.portFd);
    EXPECT_TRUE(isIgnored(SIGHUP));
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE})
        EXPECT_FALSE(isDefault(sig) || isIgnored(sig)) << sig;
    stopSignalsRelease();
    EXPECT_TRUE(isIgnored(SIGHUP));
    signal(SIGHUP, SIG_DFL);
    for (int sig : kStopSignals)
        EXPECT_TRUE(isDefault(sig)) << sig;
    link.disconnect();
}

// The signal arrives after the first bytes of a turn line have gone out: the
// line is finished before the stop line, so the controller never sees the
// two run into one.
TEST(StopSignals, SignalInsideALineWaitsForItsEnd)
{
    PtyPeer peer;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SerialComm link;
        if (link.connect(peer.slavePath().c_str(), B230400) != 0)
            _exit(3);
        comm = &link;
        stopSignalsCatch(link.portFd);
        writesScript(link.portFd, {{5, 0, SIGTERM}});
        commandSend(200, -200);
        _exit(4);  // the signal should have ended the process
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM) << wstatus;
    EXPECT_EQ(peer.receiveAll(0.1), "D,200,-200\r\nD,0,0\r\n");
}

// A child that connects to the pseudo-terminal, catches the signals, lets
// `prepare` spoil the line and raises SIGTERM. How it ended, or 0 when it
// was still running after 10 s (and was killed).
int childEnding(PtyPeer& peer, const std::function<void(int port)>& prepare)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        SerialComm link;
        if (link.connect(peer.slavePath().c_str(), B230400) != 0)
            _exit(3);
        stopSignalsCatch(link.portFd);
        prepare(link.portFd);
        raise(SIGTERM);
        _exit(4);
    }
    for (int waited = 0; waited < 10000; waited += 10) {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, WNOHANG) == pid)
            return WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 100 + WEXITSTATUS(wstatus);
        poll(nullptr, 0, 10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 0;
}

// A line whose output queue is full refuses the stop line: the handler gives
// up after its tries and the process still ends by the signal.
TEST(StopSignals, AFullLineDoesNotHoldTheHandler)
{
    PtyPeer peer;
    int ending = childEnding(peer, [](int port) {
        const char fill[256] = {};
        while (__real_write(port, fill, sizeof fill) > 0) {
        }
    });
    EXPECT_EQ(ending, SIGTERM);
}

// A line that never empties its queue: the wait for the stop line to leave
// ends all the same.
TEST(StopSignals, ALineThatNeverDrainsDoesNotHoldTheHandler)
{
    PtyPeer peer;
    int ending = childEnding(peer, [](int port) { stuckFd = port; });
    EXPECT_EQ(ending, SIGTERM);
    EXPECT_EQ(peer.receiveAll(0.1), "D,0,0\r\n");
}

// A full queue that makes room while the handler waits: the handler tries
// again, and the whole stop line goes out, once; also when a busy system
// holds the handler up for longer than its tries would take.
struct RoomCase {
    const char* name;
    std::vector<WriteStep> writes;
};

TEST(StopSignals, AFullLineThatMakesRoomInTimeTakesTheWholeStopLine)
{
    const RoomCase cases[] = {
        {"refused once", {{0, EAGAIN, 0}}},
        {"interrupted once", {{0, EINTR, 0}}},
        {"room for part of it, then full", {{3, 0, 0}, {0, EAGAIN, 0}}},
        {"held up on part of it", {{3, 0, 0, 40}, {0, EAGAIN, 0, 40}}},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer peer;
        int ending = childEnding(peer, [&c](int port) { writesScript(port, c.writes); });
        EXPECT_EQ(ending, SIGTERM);
        EXPECT_EQ(peer.receiveAll(0.1), "D,0,0\r\n");
    }
}

// A second stop signal while the handler writes the stop line, or while it
// waits for the line to leave: it waits for the handler's end, which the
// process does not outlive. One whole stop line, and the first signal ends
// the process.
TEST(StopSignals, ASecondSignalWaitsForTheFirstOne)
{
    for (int second : kStopSignals) {
        for (bool whileWriting : {true, false}) {
            SCOPED_TRACE(std::string(sigabbrev_np(second)) + (whileWriting ? " while writing" : " while draining"));
            PtyPeer peer;
            int ending = childEnding(peer, [&](int port) {
                if (whileWriting) {
                    writesScript(port, {{3, 0, second}});
                } else {
                    drainRaiseFd = port;
                    drainRaised = second;
                }
            });
            EXPECT_EQ(ending, SIGTERM);
            EXPECT_EQ(peer.receiveAll(0.1), "D,0,0\r\n");
        }
    }
}

}  // namespace
