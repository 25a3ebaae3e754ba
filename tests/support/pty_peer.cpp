/*
 * Plays the controller's end of a pseudo-terminal. The constructor opens the pair, makes the line
 * raw and the master non-blocking; receiveFor then polls the master until a deadline, stamping
 * each read with the monotonic clock, and receiveAll joins those chunks.
 */
#include "tests/support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

PtyPeer::PtyPeer()
{
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slavePath_ = name;
    // The master side must not cook what it reads back.
    termios t;
    if (tcgetattr(slave_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPeer::~PtyPeer()
{
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

std::vector<ReceivedChunk> PtyPeer::receiveFor(double seconds)
{
    std::vector<ReceivedChunk> chunks;
    double deadline = monotonicSeconds() + seconds;
    for (;;) {
        // Truncates to whole milliseconds, so a remainder of 0.0009 s gives 0 and ends the wait.
        int left = static_cast<int>((deadline - monotonicSeconds()) * 1000);
        if (left <= 0)
            break;
        pollfd p = {master_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which alone ends the
        // loop.
        if (poll(&p, 1, left) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0)
            chunks.push_back({monotonicSeconds(), std::string(buf, n)});
    }
    return chunks;
}

std::string PtyPeer::receiveAll(double seconds)
{
    std::string all;
    for (const auto& c : receiveFor(seconds))
        all += c.bytes;
    return all;
}
