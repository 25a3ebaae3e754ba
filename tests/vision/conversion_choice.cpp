// Says which set of conversions the program's entry points use on this
// processor, and fails unless it is the one named on the command line. The
// ARM builds run it on emulated processors with and without NEON.
#include <cstdio>
#include <cstring>

#include "vision/convert_kernels.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s EXPECTED-SET\n", argv[0]);
        return 2;
    }
    const char* active = conversionKernelsActive().name;
    printf("conversions in use: %s, expected: %s\n", active, argv[1]);
    return strcmp(active, argv[1]) == 0 ? 0 : 1;
}
