#include "link/SerialComm.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Transfers give up after timeout / 100 incomplete attempts, each followed
// by a pause of this many microseconds.
const useconds_t retryPause = 100;

// A timeout below 100 would give an allowance of 0 (or less), which the
// retry loops never count down to: such a transfer could spin for ever on a
// silent port. It is worth exactly one attempt instead.
int retryAllowance(int timeout)
{
    int allowance = timeout / 100;
    return allowance < 1 ? 1 : allowance;
}

// disconnect() waits at most this long for the port to send what it holds:
// a 7-byte stop line needs well under a millisecond at 230400 baud and
// about 7 ms even at 9600.
const int drainSteps = 100;
const useconds_t drainStep = 1000;

// tcsetattr succeeds when any part of the request took: a UART whose clock
// cannot make the speed keeps another one and says so only in the
// attributes it reports afterwards.
bool speedTook(int portFd, unsigned int speed)
{
    struct termios applied;
    if (tcgetattr(portFd, &applied) < 0)
        return true;  // nothing known, nothing to report
    return cfgetospeed(&applied) == speed && cfgetispeed(&applied) == speed;
}

}  // namespace

int SerialComm::connect(const char* port, unsigned int speed)
{
    portFd = open(port, O_RDWR | O_NONBLOCK);
    if (portFd == -1)
        return -1;

    // Cleared first: on a port that is no terminal tcgetattr fills nothing.
    struct termios attributes = {};
    tcgetattr(portFd, &attributes);
    attributes.c_iflag = 0;
    attributes.c_oflag = 0;
    attributes.c_cflag = CS8 | CREAD | CLOCAL;
    attributes.c_lflag = 0;
    attributes.c_cc[VTIME] = 0;
    attributes.c_cc[VMIN] = 0;
    cfsetispeed(&attributes, speed);
    cfsetospeed(&attributes, speed);
    if (tcsetattr(portFd, TCSAFLUSH, &attributes) < 0)
        perror("tcsetattr: ");
    else if (!speedTook(portFd, speed))
        fprintf(stderr, "tcsetattr: %s runs at another speed than requested\n", port);
    return 0;
}

void SerialComm::disconnect()
{
    // The flush below also throws away output the port has not sent yet, and
    // the last line of a run is the stop command: a controller that misses
    // it keeps the robot turning. Let the output queue empty first.
    for (int step = 0; step < drainSteps; ++step) {
        int pending = 0;
        if (ioctl(portFd, TIOCOUTQ, &pending) == -1 || pending <= 0)
            break;
        usleep(drainStep);
    }
    tcflush(portFd, TCIOFLUSH);
    close(portFd);
}

void SerialComm::flush()
{
    tcflush(portFd, TCIOFLUSH);
}

int SerialComm::readData(char* buffer, int length, int timeout)
{
    int received = 0;
    int allowance = retryAllowance(timeout);
    while (received < length) {
        ssize_t n = read(portFd, buffer + received, length - received);
        if (n >= 0)
            received += static_cast<int>(n);
        if (received < length) {
            usleep(retryPause);
            if (--allowance == 0) {
                puts("timeout in receiving...");
                break;
            }
        }
    }
    return received;
}

int SerialComm::writeData(const char* data, int length, int timeout)
{
    errno = 0;
    int sent = 0;
    int allowance = retryAllowance(timeout);
    while (sent < length) {
        ssize_t n = write(portFd, data + sent, length - sent);
        if (n >= 0)
            sent += static_cast<int>(n);
        if (sent < length) {
            usleep(retryPause);
            if (--allowance == 0)
                break;
        }
    }
    return sent;
}

int SerialComm::simple_read(char* buffer, int size)
{
    return static_cast<int>(read(portFd, buffer, size));
}

int SerialComm::simple_write(const char* data, int size)
{
    return static_cast<int>(write(portFd, data, size));
}
