// The machine an ELF program is built for, so that a cross build's tools and
// tests send only programs of their own architecture through the emulator.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

// e_machine of the ELF file at `path`; -1 when it is none or cannot be read.
inline int elfMachine(const char* path)
{
    unsigned char header[20];
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    ssize_t n = read(file, header, sizeof header);
    close(file);
    if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "\x7f" "ELF", 4) != 0)
        return -1;
    bool bigEndian = header[5] == 2;
    return bigEndian ? header[18] << 8 | header[19] : header[19] << 8 | header[18];
}

// Whether the program at `path` is built for the machine this one is.
inline bool elfOfOwnMachine(const char* path)
{
    int own = elfMachine("/proc/self/exe");
    return own >= 0 && elfMachine(path) == own;
}
