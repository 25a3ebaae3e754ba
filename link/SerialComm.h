// The serial link to the drive controller.
#pragma once

class SerialComm {
public:
    int connect(const char* port, unsigned int speed);
    void disconnect();
    void flush();
    int readData(char* buffer, int length, int timeout);
    int writeData(const char* data, int length, int timeout);
    int simple_read(char* buffer, int size);
    int simple_write(const char* data, int size);

    int portFd;
};
