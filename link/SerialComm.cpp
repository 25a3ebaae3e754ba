#include "link/SerialComm.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "link/port_io.h"

namespace {

// Transfer timeouts are in microseconds, used up in steps of this many: a
// transfer gives up after timeout / step incomplete attempts, each followed
// by a pause of one step.
const useconds_t transferStep = 100;

// A timeout below 100 would give an allowance of 0 (or less), which the
// retry loops never count down to: such a transfer could spin for ever on a
// silent port. It is worth exactly one attempt instead.
int retryAllowance(int timeout)
{
    int allowance = timeout / static_cast<int>(transferStep);
    return allowance < 1 ? 1 : allowance;
}

void transferPause()
{
    usleep(transferStep);
}

PortRetry transferRetry(int timeout)
{
    return {transferPause, retryAllowance(timeout), false};
}

// disconnect() waits at most 100 steps of 1 ms for the port to send what it
// holds, room enough for the stop line even at a slow speed.
void drainPause()
{
    usleep(1000);
}

const PortRetry drainRetry = {drainPause, 100, false};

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
    // The prefix ends in ": " and perror adds its own, giving "tcsetattr: :
    // <text>": intended, and relied on by those who read the line.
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
    portDrain(portFd, drainRetry);
    tcflush(portFd, TCIOFLUSH);
    close(portFd);
}

void SerialComm::flush()
{
    tcflush(portFd, TCIOFLUSH);
}

int SerialComm::readData(char* buffer, int length, int timeout)
{
    int received = portRead(portFd, buffer, length, transferRetry(timeout));
    if (received < length)
        puts("timeout in receiving...");
    return received;
}

int SerialComm::writeData(const char* data, int length, int timeout)
{
    errno = 0;
    return portWrite(portFd, data, length, transferRetry(timeout));
}

int SerialComm::simple_read(char* buffer, int size)
{
    return static_cast<int>(read(portFd, buffer, size));
}

int SerialComm::simple_write(const char* data, int size)
{
    return static_cast<int>(write(portFd, data, size));
}
