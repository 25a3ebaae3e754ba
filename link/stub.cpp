// Placeholder until the drive link is built: the port never opens.
#include <cerrno>

#include "link/steer.h"

SerialComm* comm = nullptr;
char command[20];
int num_bytes;

// Fails the way an open does, with ENOSYS for a caller that reports errno.
int SerialComm::connect(const char*, unsigned int) { errno = ENOSYS; portFd = -1; return -1; }
void SerialComm::disconnect() {}
void SerialComm::flush() {}
int SerialComm::readData(char*, int, int) { return 0; }
// Nothing sent: a caller comparing this with a positive length sees a short write.
int SerialComm::writeData(const char*, int, int) { return 0; }
int SerialComm::simple_read(char*, int) { errno = ENOSYS; return -1; }
int SerialComm::simple_write(const char*, int) { errno = ENOSYS; return -1; }
void targetSteer(const DetectedCircle*) {}
// Leaves command and num_bytes at their initial zeros.
void commandSend(int, int) {}
