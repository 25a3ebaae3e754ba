// The stop line on a signal, inside one process: what the five signals do
// while caught and after, and a signal that lands in the middle of a line.
// The suite is linked with --wrap=write: a write that takes part of a line
// can raise a signal before it returns.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "link/SerialComm.h"
#include "link/steer.h"
#include "link/stop_signals.h"
#include "tests/support/pty_peer.h"

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __wrap_write(int fd, const void* data, size_t size);
}

namespace {

// A write on this descriptor takes only the first `cutAt` bytes of what it
// is offered, then raises `raised`; once.
int cutFd = -1;
size_t cutAt = 0;
int raised = 0;

}  // namespace

ssize_t __wrap_write(int fd, const void* data, size_t size)
{
    if (fd != cutFd || size <= cutAt)
        return __real_write(fd, data, size);
    cutFd = -1;
    ssize_t n = __real_write(fd, data, cutAt);
    raise(raised);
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
        cutFd = link.portFd;
        cutAt = 5;
        raised = SIGTERM;
        commandSend(200, -200);
        _exit(4);  // the signal should have ended the process
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM) << wstatus;
    EXPECT_EQ(peer.receiveAll(0.1), "D,200,-200\r\nD,0,0\r\n");
}

}  // namespace
