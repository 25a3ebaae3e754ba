#include "link/stop_signals.h"

#include <termios.h>
#include <time.h>

#include "link/port_io.h"
#include "link/steer.h"

namespace {

// What each signal did before the catch, and whether the catch took it.
struct sigaction previousActions[stopSignalCount];
bool caught[stopSignalCount];

// Written before the handler is installed, read only by the handler.
volatile sig_atomic_t stopFd = -1;
char stopLine[20];
int stopLength = 0;

// The port may refuse the line for a while, and a stuck one never sends it
// (see port_io.h): the handler gives the line this many tries to be taken and
// then this many looks to leave, a step apart, so at least 5 ms and 20 ms.
// Counted in tries rather than by the clock: a handler held up by a busy
// system must not give up on a line after one try and leave half of it
// on the wire. Only a full queue or an interrupted call is worth another try.
const int lineTakenTries = 50;
const int lineLeftLooks = 200;
const long handlerStepNs = 100000;

// usleep is not async-signal-safe; nanosleep is. The stop signals are
// blocked while the handler runs, so the step is not cut short by them.
void handlerPause()
{
    timespec step = {0, handlerStepNs};
    nanosleep(&step, nullptr);
}

const PortRetry stopLineRetry = {handlerPause, lineTakenTries, true};
const PortRetry stopDrainRetry = {handlerPause, lineLeftLooks, true};

// Everything below runs inside the signal handler: async-signal-safe calls
// only, no allocation, no stdio.

// tcdrain waits without a limit while the line holds bytes in its queue;
// the queue is watched first with a limit, and tcdrain is left only the
// UART's own few bytes, which leave in a time the hardware bounds.
void stopLineSend(int port)
{
    if (portWrite(port, stopLine, stopLength, stopLineRetry) == stopLength && portDrain(port, stopDrainRetry))
        tcdrain(port);
}

// The five signals are blocked while this runs (the action's mask): a second
// one waits, and dies with the process.
void stopAndEnd(int sig)
{
    int port = stopFd;
    if (port >= 0)
        stopLineSend(port);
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
