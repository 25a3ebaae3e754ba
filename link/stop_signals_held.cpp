/*
 * Blocks the stop signals while a holder lives, then restores the saved mask, so an inner holder's
 * end unblocks nothing early.
 */
#include "link/stop_signals.h"

sigset_t stopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stopSignals)
        sigaddset(&set, sig);
    return set;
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
