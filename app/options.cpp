/*
 * Turns the command line into the global settings that the capture and run code reads later. The
 * short string and the long table feed one switch through shared letters, and each case overwrites
 * one global, so a repeated option keeps its last value. Frame counts go through a strict parser
 * that exits on bad text. The output name is checked only once all options are read.
 */
#include "app/options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "settings/settings.h"

// A colon after a letter makes getopt_long demand an argument and hand it over in optarg.
static const char short_options[] = "d:ho:q:mruW:H:f:s:n:";

// With a null third field getopt_long returns the letter in the fourth, so both spellings reach
// the same case. The zero row ends the table.
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"output", required_argument, nullptr, 'o'},
    {"quality", required_argument, nullptr, 'q'},
    {"mmap", no_argument, nullptr, 'm'},
    {"read", no_argument, nullptr, 'r'},
    {"userptr", no_argument, nullptr, 'u'},
    {"width", required_argument, nullptr, 'W'},
    {"height", required_argument, nullptr, 'H'},
    {"input_format", required_argument, nullptr, 'f'},
    {"skip", required_argument, nullptr, 's'},
    {"frames", required_argument, nullptr, 'n'},
    {nullptr, 0, nullptr, 0},
};

void usage(FILE* stream, int argc, char** argv)
{
    (void)argc;
    fprintf(stream,
            "Usage: %s [options]\n\n"
            "Options:\n"
            "-d | --device name   Video device name [/dev/video0]\n"
            "-h | --help          Print this message\n"
            "-o | --output        JPEG output filename\n"
            "-q | --quality       JPEG quality (0-100)\n"
            "-m | --mmap          Use memory mapped buffers\n"
            "-r | --read          Use read() calls\n"
            "-u | --userptr       Use application allocated buffers\n"
            "-W | --width         width\n"
            "-H | --height        height\n",
            argv[0]);
}

// A count of frames: decimal digits only, no sign, no space, no more than
// the frame counter holds. Anything else ends the process before the camera
// is touched, with one line that names the option and the text it got.
static unsigned int countParse(const char* text, const char* option, char** argv)
{
    // strtoull alone would skip leading spaces and accept "-1", wrapping it to a huge value. The
    // empty string needs its own test, as both lengths are then 0.
    const bool digitsOnly = *text != '\0' && strspn(text, "0123456789") == strlen(text);
    if (digitsOnly) {
        // strtoull sets errno on overflow but never clears it, so an old error would reject a good
        // number.
        errno = 0;
        const unsigned long long value = strtoull(text, nullptr, 10);
        // With a 32-bit unsigned int, 4294967295 passes and 4294967296 is refused.
        if (errno == 0 && value <= UINT_MAX)
            return static_cast<unsigned int>(value);
    }
    fprintf(stderr, "%s: %s takes a count of frames from 0 to %u, not '%s'\n", argv[0], option, UINT_MAX, text);
    exit(EXIT_FAILURE);
}

void optionsParse(int argc, char** argv)
{
    for (;;) {
        int index;
        int c = getopt_long(argc, argv, short_options, long_options, &index);
        if (c == -1)
            break;

        switch (c) {
        case 'd':
            // Points into argv, which lasts as long as the process, so no copy is needed.
            deviceName = optarg;
            break;
        case 'h':
            usage(stdout, argc, argv);
            exit(EXIT_SUCCESS);
        case 'o':
            jpegFilename = optarg;
            break;
        case 'q':
            // The quality is one byte: atoi's result modulo 256.
            jpegQuality = static_cast<unsigned char>(atoi(optarg));
            break;
        case 'm':
            // -m, -r and -u share this one setting: the last one given wins.
            io = IO_METHOD_MMAP;
            break;
        case 'r':
            io = IO_METHOD_READ;
            break;
        case 'u':
            io = IO_METHOD_USERPTR;
            break;
        case 'W':
            width = atoi(optarg);
            break;
        case 'H':
            height = atoi(optarg);
            break;
        case 'f':
            input_format = atoi(optarg);
            break;
        case 's':
            framesToSkip = countParse(optarg, "-s (--skip)", argv);
            break;
        case 'n':
            // 0 is a valid count here: mainLoop then runs without end.
            framesToHandle = countParse(optarg, "-n (--frames)", argv);
            break;
        // getopt_long returns '?' for an unknown option or a missing argument, having already
        // printed its own message.
        default:
            usage(stderr, argc, argv);
            exit(EXIT_FAILURE);
        }
    }

    // Tested after the loop because -o may stand anywhere, while -h has already exited without
    // needing it.
    if (!jpegFilename) {
        fputs("You have to specify JPEG output filename!\n\n", stderr);
        usage(stdout, argc, argv);
        exit(EXIT_FAILURE);
    }
}
