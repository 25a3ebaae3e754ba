// Bounded transfers on the drive port. The port is non-blocking: a full
// output queue refuses bytes for a while, a stuck line for ever, and a silent
// controller sends nothing. So every call here tries again in steps and gives
// up at its caller's limit. Those limits are sized by the stop line, the last
// line a run sends: its 7 bytes need well under a millisecond on the wire at
// 230400 baud and about 7 ms even at 9600.
//
// Everything here is async-signal-safe (system calls only: no allocation, no
// stdio), so the stop-signal handler uses it too, with a pause of its own
// that is async-signal-safe as well.
#pragma once

// When a transfer or a drain stops trying. After each attempt that leaves the
// work undone, it calls `pause`, and gives up if that was its `attempts`-th
// pause (at least 1). The limit is a count, not a time: a process that the
// scheduler holds up for a while still gets every one of its tries.
struct PortRetry {
    void (*pause)();
    int attempts;
    // A failed call other than EAGAIN or EINTR ends a transfer at once;
    // otherwise it counts as an attempt that moved nothing.
    bool failureEnds;
};

// Each moves at most `length` bytes and returns how many it moved; nothing
// at all for a length of 0 or less.
int portWrite(int fd, const char* data, int length, const PortRetry& retry);
int portRead(int fd, char* buffer, int length, const PortRetry& retry);

// Waits while the port's output queue (TIOCOUTQ) holds bytes: true once it
// is empty, false when the limit came first or the queue cannot be read.
bool portDrain(int fd, const PortRetry& retry);
