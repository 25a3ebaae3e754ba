// The emulated V4L2 capture device: one device, driven by the interposed calls.
#pragma once

#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace rig {

bool isDevicePath(const char* path);
bool isCameraFd(int fd);
// The path an open of `path` really goes to: the pty slave for the serial
// port, else `path` itself.
const char* serialRedirect(const char* path);

// Descriptors of the redirected serial port.
void serialOpened(int fd);
bool isSerialFd(int fd);
void serialClosed(int fd);

// Each returns what the interposed call returns, with errno set on failure.
int cameraStat(const char* call);   // 0, or -1 when a fault is injected
void cameraStatFill(struct stat* st);
int cameraOpen(int flags);
int cameraIoctl(int fd, unsigned long request, void* arg);
void* cameraMmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
bool isCameraMapping(void* addr, size_t len);
int cameraMunmap(void* addr, size_t len);
ssize_t cameraRead(int fd, void* buf, size_t len);
int cameraSelect(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv);
int cameraClose(int fd);

}  // namespace rig
