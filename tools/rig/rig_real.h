// The C library's own versions of the calls the rig interposes, for the
// rig's internal use.
#pragma once

#include <sys/select.h>
#include <sys/types.h>

namespace rig {

int realOpen(const char* path, int flags, mode_t mode);
ssize_t realRead(int fd, void* buf, size_t len);
int realClose(int fd);
void* realMmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
int realMunmap(void* addr, size_t len);
int realSelect(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv);

}  // namespace rig
