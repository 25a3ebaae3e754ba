#include "link/stop_signals.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "link/steer.h"

namespace {

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
const int stopSignalCount = sizeof stopSignals / sizeof stopSignals[0];

// What each signal did before the catch, and whether the catch took it.
struct sigaction previousActions[stopSignalCount];
bool caught[stopSignalCount];

// Written before the handler is installed, read only by the handler.
volatile sig_atomic_t stopFd = -1;
char stopLine[20];
int stopLength = 0;

// The port is non-blocking: a full output queue refuses the line for a
// while, and a stuck one for ever. The 7 bytes need well under a
// millisecond at 230400 baud and about 7 ms at 9600.
const long writeLimitNs = 5000000;
const long drainLimitNs = 20000000;
const long retryStepNs = 100000;

sigset_t stopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stopSignals)
        sigaddset(&set, sig);
    return set;
}

long nanosecondsSince(const timespec& start)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0x7fffffffL;  // no clock: no more waiting
    return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
}

void retryPause()
{
    timespec step = {0, retryStepNs};
    nanosleep(&step, nullptr);
}

// Everything below runs inside the signal handler: system calls only, no
// allocation, no stdio.

// Returns whether the whole line went out.
bool stopLineWrite(int port)
{
    timespec start;
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0)
        return false;
    int sent = 0;
    while (sent < stopLength) {
        ssize_t n = write(port, stopLine + sent, static_cast<size_t>(stopLength - sent));
        if (n > 0)
            sent += static_cast<int>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (sent < stopLength) {
            if (nanosecondsSince(start) >= writeLimitNs)
                return false;
            retryPause();
        }
    }
    return true;
}

// tcdrain waits without a limit while the line holds bytes in its queue;
// the queue is watched here with a limit, and tcdrain is left only the
// UART's own few bytes, which leave in a time the hardware bounds.
void stopLineDrain(int port)
{
    timespec start;
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0)
        return;
    for (;;) {
        int pending = 0;
        if (ioctl(port, TIOCOUTQ, &pending) == -1)
            return;
        if (pending <= 0)
            break;
        if (nanosecondsSince(start) >= drainLimitNs)
            return;
        retryPause();
    }
    tcdrain(port);
}

// The five signals are blocked while this runs (the action's mask): a second
// one waits, and dies with the process.
void stopAndEnd(int sig)
{
    int port = stopFd;
    if (port >= 0 && stopLineWrite(port))
        stopLineDrain(port);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int i = 0; i < stopSignalCount; ++i)
        if (caught[i])
            sigaction(stopSignals[i], &fallback, nullptr);
    // Raised while blocked, it is delivered the moment it is let through, by
    // its default action: the process ends as that signal would have ended it.
    raise(sig);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

}  // namespace

void stopSignalsCatch(int portFd)
{
    stopLength = commandFormat(stopLine, sizeof stopLine, 0, 0);
    stopFd = portFd;
    struct sigaction action = {};
    action.sa_handler = stopAndEnd;
    action.sa_mask = stopSignalSet();
    for (int i = 0; i < stopSignalCount; ++i) {
        caught[i] = false;
        if (sigaction(stopSignals[i], nullptr, &previousActions[i]) != 0)
            continue;
        if (previousActions[i].sa_handler == SIG_IGN)
            continue;
        caught[i] = sigaction(stopSignals[i], &action, nullptr) == 0;
    }
}

void stopSignalsRelease()
{
    // sigaction fails only for a signal number it does not know.
    for (int i = 0; i < stopSignalCount; ++i) {
        if (caught[i])
            sigaction(stopSignals[i], &previousActions[i], nullptr);
        caught[i] = false;
    }
    stopFd = -1;
}

StopSignalsHeld::StopSignalsHeld()
{
    sigset_t set = stopSignalSet();
    held_ = sigprocmask(SIG_BLOCK, &set, &saved_) == 0;
}

StopSignalsHeld::~StopSignalsHeld()
{
    if (held_)
        sigprocmask(SIG_SETMASK, &saved_, nullptr);
}
