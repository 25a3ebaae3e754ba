// The stop line for a run that a signal ends while the serial link is up.
#pragma once

#include <signal.h>

// From here on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE send the stop
// line on portFd and then end the process by that same signal. A signal the
// program was started with ignored (as nohup leaves SIGHUP) stays ignored.
void stopSignalsCatch(int portFd);

// Gives those signals back the actions they had before the catch.
void stopSignalsRelease();

// While one lives, the five signals wait: a line on its way to the port is
// finished before the stop line follows it.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t saved_;
    bool held_ = false;
};
