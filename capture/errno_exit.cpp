/*
 * Ends the process after reporting errno, copied before fprintf can change it.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"

void errno_exit(const char* s)
{
    int e = errno;
    fprintf(stderr, "%s error %d, %s\n", s, e, strerror(e));
    exit(EXIT_FAILURE);
}
