/*
 * Copies errno before a library call can overwrite it, prints it and exits.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal/errno_exit.h"

void errno_exit(const char* s)
{
    int e = errno;
    fprintf(stderr, "%s error %d, %s\n", s, e, strerror(e));
    exit(EXIT_FAILURE);
}
