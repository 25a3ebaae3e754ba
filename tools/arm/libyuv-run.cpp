// Runs one of libyuv's conversions on a 640 x 480 frame a given number of
// times, for the instruction counter (make bench-arm): the peer of
// stage-run's convert stage. Built by libyuv-board.sh against the board's
// libyuv.
//
//   libyuv-run FORMAT TIMES
//
// FORMAT: yuyv, uyvy, nv12, yu12, rgb24, bgr24, rgb565, grey. Each takes the
// conversion to 24-bit RGB in the program's byte order (libyuv's RAW) where
// libyuv has one; for YUYV, UYVY, RGB 5:6:5 and grey it has only ARGB
// (4 bytes a pixel), and grey takes J400, the full-range one (a copy of each
// byte, as the program's). 24-bit RGB is a copy of the rows (CopyPlane).
//
// libyuv looks for NEON in /proc/cpuinfo, which qemu-arm shows from the
// host; the flags are set as a board with NEON reports them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libyuv.h"

using namespace libyuv;

enum { kWidth = 640, kHeight = 480 };

static int usage(void)
{
    fprintf(stderr, "usage: libyuv-run yuyv|uyvy|nv12|yu12|rgb24|bgr24|rgb565|grey TIMES\n");
    return 2;
}

static void convert(const char* format, const uint8_t* src, uint8_t* dst)
{
    const int w = kWidth, h = kHeight;
    const uint8_t* chroma = src + w * h;
    if (strcmp(format, "yuyv") == 0)
        YUY2ToARGB(src, 2 * w, dst, 4 * w, w, h);
    else if (strcmp(format, "uyvy") == 0)
        UYVYToARGB(src, 2 * w, dst, 4 * w, w, h);
    else if (strcmp(format, "nv12") == 0)
        NV12ToRAW(src, w, chroma, w, dst, 3 * w, w, h);
    else if (strcmp(format, "yu12") == 0)
        I420ToRAW(src, w, chroma, w / 2, chroma + w * h / 4, w / 2, dst, 3 * w, w, h);
    else if (strcmp(format, "rgb24") == 0)
        CopyPlane(src, 3 * w, dst, 3 * w, 3 * w, h);
    else if (strcmp(format, "bgr24") == 0)
        RAWToRGB24(src, 3 * w, dst, 3 * w, w, h);
    else if (strcmp(format, "rgb565") == 0)
        RGB565ToARGB(src, 2 * w, dst, 4 * w, w, h);
    else
        J400ToARGB(src, w, dst, 4 * w, w, h);
}

int main(int argc, char** argv)
{
    static const char* const formats[] = {"yuyv", "uyvy", "nv12", "yu12", "rgb24", "bgr24", "rgb565", "grey"};
    int known = 0;
    for (size_t k = 0; argc == 3 && k < sizeof formats / sizeof formats[0]; ++k)
        known |= strcmp(argv[1], formats[k]) == 0;
    char* end = nullptr;
    const long times = argc == 3 ? strtol(argv[2], &end, 10) : -1;
    if (!known || *end != '\0' || times < 0)
        return usage();

    SetCpuFlags(kCpuInitialized | kCpuHasARM | kCpuHasNEON);
    uint8_t* src = static_cast<uint8_t*>(malloc(3 * kWidth * kHeight));
    uint8_t* dst = static_cast<uint8_t*>(malloc(4 * kWidth * kHeight));
    if (!src || !dst) {
        perror("malloc");
        return 1;
    }
    unsigned seed = 1;
    for (size_t i = 0; i < 3u * kWidth * kHeight; ++i) {
        seed = seed * 1103515245u + 12345u;
        src[i] = static_cast<uint8_t>(seed >> 16);
    }
    for (long i = 0; i < times; ++i)
        convert(argv[1], src, dst);
    free(src);
    free(dst);
    return 0;
}
