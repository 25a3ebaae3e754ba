// The serial link to the drive controller.
#pragma once

class SerialComm {
public:
    // Opens the port raw and non-blocking at `speed`, a terminal speed code
    // (B230400), not a number of baud. -1 when it cannot be opened; 0
    // otherwise, even when its attributes could not be applied (that is
    // reported on standard error).
    int connect(const char* port, unsigned int speed);
    // Lets the output queue empty for a while, then flushes and closes.
    void disconnect();
    // Throws away unread input and unsent output.
    void flush();
    // Receives up to `length` bytes, trying for `timeout` microseconds in
    // steps of 100; returns the count received, and prints "timeout in
    // receiving..." when that falls short.
    int readData(char* buffer, int length, int timeout);
    // Sends up to `length` bytes the same way; returns the count sent, which
    // the caller compares with `length`.
    int writeData(const char* data, int length, int timeout);
    // One read or write on the port; that call's result.
    int simple_read(char* buffer, int size);
    int simple_write(const char* data, int size);
    // flush, readData, simple_read and simple_write have no caller in the
    // program: they complete the link's interface, and the tests hold them to it.

    int portFd = -1;
};
