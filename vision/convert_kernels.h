// The interchangeable implementations behind the conversions of convert.h.
// The program picks the widest one the processor can run; tests and
// benchmarks reach every one of them here.
#pragma once

#include <vector>

#include "vision/convert.h"

struct ConversionKernels {
    const char* name;
    bool runnable;                  // the processor can execute this set
    ConversionFunction rgb565;
    ConversionFunction yuv422;
    ConversionFunction grey;
};

// Every set built into the program, the portable one first.
const std::vector<ConversionKernels>& conversionKernelsAll();

// The set that RGB565toRGB888, YUV422toRGB888 and GREYtoRGB888 use.
const ConversionKernels& conversionKernelsActive();

// Portable C++, the fallback on every processor.
void RGB565toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV422toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);
void GREYtoRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);

#if defined(__x86_64__) || defined(__i386__)
#define CIRCLE_STEER_HAVE_AVX2_KERNELS 1
bool avx2Runnable();
void RGB565toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV422toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst);
#endif

#if defined(__arm__) && defined(__ARM_FP)
#define CIRCLE_STEER_HAVE_NEON_KERNELS 1
bool neonRunnable();
void RGB565toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV422toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
void GREYtoRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
#endif
