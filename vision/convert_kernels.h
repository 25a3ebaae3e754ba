// The interchangeable implementations behind the conversions of convert.h.
// The program picks the widest one the processor can run; tests and
// benchmarks reach every one of them here.
#pragma once

#include <cstddef>
#include <vector>

#include "vision/convert.h"

// The features a processor may report that the wide sets need, one bit each.
enum ProcessorFeature : unsigned {
    kFeatureSse2 = 1u << 5,
    kFeatureAvx2 = 1u << 0,
    kFeatureAvx512F = 1u << 1,
    kFeatureAvx512BW = 1u << 2,
    kFeatureAvx512Vbmi = 1u << 3,
    kFeatureNeon = 1u << 4,
};

// What this processor reports (the kernel's view of it), as those bits.
unsigned processorFeatures();

struct ConversionKernels {
    const char* name;
    unsigned needs;                 // the features its code uses
    bool runnable;                  // this processor reports all of them
    ConversionFunction rgb565;
    ConversionFunction yuv422;
    ConversionFunction grey;
    ConversionFunction rgb24;
    ConversionFunction bgr24;
    ConversionFunction uyvy;
    ConversionFunction nv12;
    ConversionFunction yuv420;
};

// Every set built into the program, the portable one first and each later
// one preferred to those before it.
const std::vector<ConversionKernels>& conversionKernelsAll();

// The set for a processor that reports `features`: the last one in
// conversionKernelsAll whose needs it has.
const ConversionKernels& conversionKernelsFor(unsigned features);

// The set that the conversions of convert.h use: the one for this processor.
const ConversionKernels& conversionKernelsActive();

// The wide part of a 4:2:2 conversion, one for each instruction set: it
// converts whole blocks of groups (two pixels each) from the start of a run
// of `groups` groups, the Y bytes from `luma` and the U and V bytes from
// `chroma`, and returns how many groups it converted. It reads no byte past
// the run's last group. The two pointers part after a row of odd width.
using YuvBlocksFunction = std::size_t (*)(const unsigned char* luma, const unsigned char* chroma,
                                          std::size_t groups, unsigned char* dst);

// The 4:2:2 conversion: the walk over the image, with the chroma carried
// across the row ends, `blocks` for the wide part of every run (none when
// null) and the portable code for the rest.
void yuvImageConvert(int width, int height, const unsigned char* src, unsigned char* dst, YuvBlocksFunction blocks);

// The wide part of a 5:6:5 or grey conversion, one for each instruction set:
// it converts whole blocks from the start of a run of `pixels` pixels whose
// output starts on the set's alignment, and returns how many it converted.
using PixelBlocksFunction = std::size_t (*)(const unsigned char* src, std::size_t pixels, unsigned char* dst);

// A conversion that goes pixel by pixel (`portable`, `srcBytes` source bytes
// a pixel): the frame as one run, `portable` until the output reaches an
// `alignment`-byte boundary, `blocks` from there, `portable` for the rest.
void alignedRunConvert(int width, int height, const unsigned char* src, unsigned char* dst, std::size_t srcBytes,
                       std::size_t alignment, ConversionFunction portable, PixelBlocksFunction blocks);

// The wide part of a UYVY conversion: whole blocks of groups (U Y0 V Y1) from
// the start of a run of `groups`, returning how many it converted.
using UyvyBlocksFunction = std::size_t (*)(const unsigned char* src, std::size_t groups, unsigned char* dst);

// The UYVY conversion: each row (the whole frame at an even width) one run,
// `blocks` for its wide part (none when null), the portable code for the rest.
void uyvyImageConvert(int width, int height, const unsigned char* src, unsigned char* dst, UyvyBlocksFunction blocks);

// The wide part of a row of 4:2:0 pixels: whole blocks of pixel pairs from
// the start of a row of `pairs`, pair k with the lumas luma[2k], luma[2k + 1]
// and the chroma u[k x step], v[k x step] (step 2 for NV12's U V pairs, 1 for
// YU12's planes); returns how many pairs it converted.
using Yuv420BlocksFunction = std::size_t (*)(const unsigned char* luma, const unsigned char* u,
                                             const unsigned char* v, std::size_t step, std::size_t pairs,
                                             unsigned char* dst);

// The portable code for groups or pairs `first` to `first + count` of a
// run, as the functions above address them: what a wide kernel falls back on
// for a block whose green it leaves to the doubles (convert_pixel.h).
void yuvGroupsPortable(const unsigned char* luma, const unsigned char* chroma, std::size_t first, std::size_t count,
                       unsigned char* dst);
void uyvyGroupsPortable(const unsigned char* src, std::size_t first, std::size_t count, unsigned char* dst);
void yuv420PairsPortable(const unsigned char* luma, const unsigned char* u, const unsigned char* v, std::size_t step,
                         std::size_t first, std::size_t count, unsigned char* dst);

// The NV12 and YU12 conversions: the walk over the planes, `blocks` for the
// wide part of every row (none when null), the portable code for the rest.
void nv12ImageConvert(int width, int height, const unsigned char* src, unsigned char* dst, Yuv420BlocksFunction blocks);
void yu12ImageConvert(int width, int height, const unsigned char* src, unsigned char* dst, Yuv420BlocksFunction blocks);

// Portable C++, the fallback on every processor.
void RGB565toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV422toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);
void GREYtoRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);
void RGB24toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);
void BGR24toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);
void UYVYtoRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);
void NV12toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV420toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst);

#if defined(__x86_64__) || defined(__i386__)
#define CIRCLE_STEER_HAVE_SSE2_KERNELS 1
void RGB565toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV422toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst);
void GREYtoRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst);
void BGR24toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst);
void UYVYtoRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst);
void NV12toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV420toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst);

#define CIRCLE_STEER_HAVE_AVX2_KERNELS 1
void RGB565toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV422toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst);
void GREYtoRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst);
void BGR24toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst);
void UYVYtoRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst);
void NV12toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV420toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst);

#define CIRCLE_STEER_HAVE_AVX512_KERNELS 1
void RGB565toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV422toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst);
void GREYtoRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst);
void BGR24toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst);
void UYVYtoRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst);
void NV12toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV420toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst);
#endif

#if defined(__arm__) && defined(__ARM_FP)
#define CIRCLE_STEER_HAVE_NEON_KERNELS 1
void RGB565toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV422toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
void GREYtoRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
void BGR24toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
void UYVYtoRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
void NV12toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
void YUV420toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst);
#endif
