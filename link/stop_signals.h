// The stop line for a run that a signal ends while the serial link is up.
#pragma once

#include <signal.h>

// From here on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE send the stop
// line on portFd and then end the process by that same signal. A signal the
// program was started with ignored (as nohup leaves SIGHUP) stays ignored.
void stopSignalsCatch(int portFd);

// Gives those signals back the actions they had before the catch.
void stopSignalsRelease();

// The signals the run stops the robot for.
inline constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
inline constexpr int stopSignalCount = sizeof stopSignals / sizeof stopSignals[0];
sigset_t stopSignalSet();

// While one lives, the five signals wait: a line on its way to the port is
// finished before the stop line follows it. In a source file of its own, so
// that holding the signals does not bring in the stop line.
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
