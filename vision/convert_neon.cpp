// The conversions with NEON, chosen at start-up on ARM processors that have
// it. Debian's armhf baseline (VFPv3-D16) has no NEON, so these functions
// alone are built for it (the target attribute below) and run only after the
// kernel has reported NEON. The YUV kernels give the bytes of the portable
// code: the same exact integer terms, in 16- and 32-bit lanes.
#include "vision/convert_kernels.h"

#if defined(CIRCLE_STEER_HAVE_NEON_KERNELS)

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "vision/convert_pixel.h"

using namespace convert_pixel;

// Where the whole file is built with NEON (the board build) the functions
// keep its FPU, VFPv4 among it; elsewhere they get NEON on top of VFPv3.
#if defined(__ARM_NEON)
#define NEON_CODE
#else
#define NEON_CODE __attribute__((target("fpu=neon")))
#endif

NEON_CODE void RGB565toRGB888Neon(int width, int height, const unsigned char* __restrict src,
                                  unsigned char* __restrict dst)
{
    if (width <= 0 || height <= 0)
        return;
    // Rows have no gap on either side, so the image is one run of pixels.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const uint8x16_t redMask = vdupq_n_u8(0xF8);
    const uint8x16_t greenLowMask = vdupq_n_u8(0xE0);
    const unsigned char* in = src;
    unsigned char* out = dst;
    for (std::size_t blocks = pixels / 16; blocks > 0; --blocks, in += 32, out += 48) {
        const uint8x16x2_t bytes = vld2q_u8(in);  // first bytes, second bytes
        uint8x16x3_t rgb;
        rgb.val[0] = vandq_u8(bytes.val[0], redMask);
        rgb.val[1] = vsraq_n_u8(vshlq_n_u8(bytes.val[0], 5), vandq_u8(bytes.val[1], greenLowMask), 3);
        rgb.val[2] = vshlq_n_u8(bytes.val[1], 3);
        vst3q_u8(out, rgb);
    }
    for (std::size_t k = pixels / 16 * 16; k < pixels; ++k)
        rgb565PixelWrite(src[2 * k], src[2 * k + 1], dst + 3 * k);
}

NEON_CODE void GREYtoRGB888Neon(int width, int height, const unsigned char* __restrict src,
                                unsigned char* __restrict dst)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const unsigned char* in = src;
    unsigned char* out = dst;
    for (std::size_t blocks = pixels / 16; blocks > 0; --blocks, in += 16, out += 48) {
        const uint8x16_t grey = vld1q_u8(in);
        vst3q_u8(out, uint8x16x3_t{{grey, grey, grey}});
    }
    GREYtoRGB888Portable(static_cast<int>(pixels % 16), 1, in, out);
}

// Sixteen pixels at a time: the loads part the three bytes into q0-q2, and
// red and blue trade registers before the stores weave them back.
NEON_CODE void BGR24toRGB888Neon(int width, int height, const unsigned char* __restrict src,
                                 unsigned char* __restrict dst)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const unsigned char* in = src;
    unsigned char* out = dst;
    std::size_t blocks = pixels / 16;
    if (blocks > 0)
        asm volatile(
            "1:\n\t"
            "vld3.8       {d0, d2, d4}, [%[in]]!\n\t"
            "vld3.8       {d1, d3, d5}, [%[in]]!\n\t"
            "vswp         q0, q2\n\t"
            "vst3.8       {d0, d2, d4}, [%[out]]!\n\t"
            "vst3.8       {d1, d3, d5}, [%[out]]!\n\t"
            "subs         %[blocks], %[blocks], #1\n\t"
            "bne          1b\n\t"
            : [in] "+r"(in), [out] "+r"(out), [blocks] "+r"(blocks)
            :
            : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5");
    BGR24toRGB888Portable(static_cast<int>(pixels % 16), 1, in, out);
}

namespace {

// ---- YUV, eight chroma samples (sixteen pixels) at a time
//
// Each channel is Y plus a chroma term, the exact integer of convert_pixel.h.
// With cb = U - 128 and cr = V - 128 in 16-bit lanes:
//   red   = cr + ((2 cr x 13173) >> 16)      floor(1.402 cr)
//   blue  = cb + ((2 cb x 25297) >> 16)      floor(1.772 cb)
// (vqdmulh; 13173 and 25297 are 0.402 and 0.772 in 2^-15, and their error,
// times 128, stays below the 1/500 by which a term that is not whole lies
// from the next whole number), and green, floor(-(172 cb + 357 cr) / 500),
// from the exact numerator in 32-bit lanes, made positive by 500 x 136 and
// divided by 500 as (2 n x ceil(2^31 / 500)) >> 32, exact for n below 2^18.
// Y plus a term, in 16 bits, narrows to a byte with saturation: the clamp.
// Where green is a whole number other than 0 (a remainder of 0 and a
// quotient other than 136) the doubles may truncate one lower; a block with
// such a pair leaves the loop, and the portable code converts those pairs
// once more (greensOnIntegerConvert).
struct alignas(16) YuvConstants {
    int32_t greenOffset[4];   // q13: 500 x 136
    int16_t divisor[2];       // d6, as 16-bit lane 0: 500
    int32_t reciprocal;       // d6, as 32-bit lane 1: ceil(2^31 / 500)
    int16_t factors[4];       // d7: red, blue fractions; green's U and V
};

constexpr YuvConstants kYuv = {
    {500 * 136, 500 * 136, 500 * 136, 500 * 136}, {500, 0}, 4294968, {13173, 25297, -172, -357}};

// The lanes' arithmetic, step by step, against the terms of convert_pixel.h
// for every sample and pair: the terms, and which greens are whole.
constexpr int highHalfDoubled(int a, int b)
{
    return static_cast<int>((2 * int64_t(a) * b) >> 16);
}

constexpr bool lanesGiveTheTerms()
{
    for (int c = -128; c < 128; ++c)
        if (c + highHalfDoubled(c, kYuv.factors[0]) != redTerm(c) || c + highHalfDoubled(c, kYuv.factors[1]) != blueTerm(c))
            return false;
    for (int cb = -128; cb < 128; ++cb) {
        for (int cr = -128; cr < 128; ++cr) {
            const int64_t n = kYuv.greenOffset[0] + kYuv.factors[2] * cb + kYuv.factors[3] * cr;
            const int q = static_cast<int>((2 * n * kYuv.reciprocal) >> 32);
            const bool whole = n - int64_t(kYuv.divisor[0]) * q == 0 && q != 136;
            if (q - 136 != greenTerm(cb, cr) || whole != greenOnInteger(cb, cr))
                return false;
        }
    }
    return true;
}

static_assert(kYuv.reciprocal == (int64_t(1) << 31) / 500 + 1, "the reciprocal of 500, rounded up");
static_assert(lanesGiveTheTerms(), "the NEON lanes give every term exactly and find every whole green");

// Loads the constants above into q13 and d6-d7 (a multiply's scalar lies in
// d0-d7), 128 into the bytes of d30 and 136 into the 16-bit lanes of q12.
#define YUV_CONSTANTS_LOAD                                                   \
    "vld1.8       {d26-d27}, [%[constants]]!\n\t"                            \
    "vld1.8       {d6-d7}, [%[constants]]\n\t"                               \
    "vmov.i8      d30, #128\n\t"                                             \
    "vmov.i16     q12, #136\n\t"

// Sixteen pixels from the even columns' lumas Y0, the odd columns' Y1 and
// the U and V that each pair shares (d registers, given by name), stored at
// dst, which moves on by 48 bytes; d4 holds 0xFF for each pair whose green
// is a whole number. Uses q2, q4, q8-q11 and q14.
#define YUV_SIXTEEN_PIXELS(Y0, Y1, U, V)                                     \
    "vsubl.u8     q2, " U ", d30\n\t"                /* cb */               \
    "vsubl.u8     q14, " V ", d30\n\t"               /* cr */               \
    "vqdmulh.s16  q8, q14, d7[0]\n\t"                                        \
    "vqdmulh.s16  q4, q2, d7[1]\n\t"                                         \
    "vmov         q10, q13\n\t"                                              \
    "vmov         q11, q13\n\t"                                              \
    "vadd.i16     q8, q8, q14\n\t"                   /* red */              \
    "vadd.i16     q4, q4, q2\n\t"                    /* blue */             \
    "vmlal.s16    q10, d4, d7[2]\n\t"                                        \
    "vmlal.s16    q11, d5, d7[2]\n\t"                                        \
    "vmlal.s16    q10, d28, d7[3]\n\t"                                       \
    "vmlal.s16    q11, d29, d7[3]\n\t"               /* the numerators */   \
    "vmovn.i32    d4, q10\n\t"                                               \
    "vmovn.i32    d5, q11\n\t"                                               \
    "vqdmulh.s32  q10, q10, d6[1]\n\t"                                       \
    "vqdmulh.s32  q11, q11, d6[1]\n\t"                                       \
    "vmovn.i32    d28, q10\n\t"                                              \
    "vmovn.i32    d29, q11\n\t"                      /* the quotients */    \
    "vmls.i16     q2, q14, d6[0]\n\t"                /* the remainders */   \
    "vceq.i16     q10, q14, q12\n\t"                                         \
    "vsub.i16     q14, q14, q12\n\t"                 /* green */            \
    "vorr         q2, q2, q10\n\t"                                           \
    "vaddw.u8     q10, q8, " Y0 "\n\t"                                       \
    "vaddw.u8     q11, q8, " Y1 "\n\t"                                       \
    "vceq.i16     q2, q2, #0\n\t"                                            \
    "vqmovun.s16  d16, q10\n\t"                                              \
    "vqmovun.s16  d17, q11\n\t"                                              \
    "vaddw.u8     q10, q14, " Y0 "\n\t"                                      \
    "vaddw.u8     q11, q14, " Y1 "\n\t"                                      \
    "vmovn.i16    d4, q2\n\t"                                                \
    "vqmovun.s16  d18, q10\n\t"                                              \
    "vqmovun.s16  d19, q11\n\t"                                              \
    "vaddw.u8     q10, q4, " Y0 "\n\t"                                       \
    "vaddw.u8     q11, q4, " Y1 "\n\t"                                       \
    "vzip.8       d16, d17\n\t"                                              \
    "vzip.8       d18, d19\n\t"                                              \
    "vqmovun.s16  d20, q10\n\t"                                              \
    "vqmovun.s16  d21, q11\n\t"                                              \
    "vzip.8       d20, d21\n\t"                                              \
    "vst3.8       {d16, d18, d20}, [%[dst]]!\n\t"                            \
    "vst3.8       {d17, d19, d21}, [%[dst]]!\n\t"

// The loop around a block: on to the next while blocks remain and this one
// had no whole green; with one, out of the loop with its flags.
#define YUV_LOOP_END                                                         \
    "vmov         %[flagsLow], %[flagsHigh], d4\n\t"                         \
    "orrs         %[any], %[flagsLow], %[flagsHigh]\n\t"                     \
    "bne          3f\n\t"                                                    \
    "subs         %[blocks], %[blocks], #1\n\t"                              \
    "bne          1b\n\t"                                                    \
    "b            4f\n\t"                                                    \
    "3:\n\t"                                                                 \
    "sub          %[blocks], %[blocks], #1\n\t"                              \
    "4:\n\t"

#define YUV_OUTPUTS                                                                               \
    [dst] "+r"(dst), [blocks] "+r"(blocks), [constants] "+r"(constants), [flagsLow] "=&r"(flagsLow), \
        [flagsHigh] "=&r"(flagsHigh), [any] "=&r"(any)

#define YUV_CLOBBERS                                                                                  \
    "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d16", "d17", "d18", \
        "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31"

// The samples of one pair of pixels that share their chroma.
struct PairSamples {
    unsigned char y0, y1, u, v;
};

// The pairs of a block whose flag byte is set, by the portable code; the
// block's pairs k = 0..7 found by `samplesOf`, its output at dst.
template <typename SamplesOf>
void greensOnIntegerConvert(uint32_t flagsLow, uint32_t flagsHigh, SamplesOf samplesOf, unsigned char* dst)
{
    for (int k = 0; k < 8; ++k) {
        const uint32_t flags = k < 4 ? flagsLow : flagsHigh;
        if (((flags >> (8 * (k % 4))) & 0xFF) == 0)
            continue;
        const PairSamples s = samplesOf(k);
        const ChromaTerms c = chromaTerms(s.u, s.v);
        yuvPixelWrite(s.y0, c, dst + 6 * k);
        yuvPixelWrite(s.y1, c, dst + 6 * k + 3);
    }
}

// Blocks of eight groups for the row walk of the 4:2:2 conversion: the Y
// bytes from `luma`, the U and V bytes from `chroma`, one load for both
// where the two are the same (every row at an even width).
NEON_CODE std::size_t yuvBlocksNeon(const unsigned char* luma, const unsigned char* chroma, std::size_t groups,
                                    unsigned char* dst)
{
    std::size_t blocks = groups / 8;
    while (blocks > 0) {
        const unsigned char* constants = reinterpret_cast<const unsigned char*>(&kYuv);
        uint32_t flagsLow, flagsHigh, any;
        if (luma == chroma) {
            asm volatile(
                YUV_CONSTANTS_LOAD
                "1:\n\t"
                "vld4.8       {d0-d3}, [%[luma]]!\n\t"       // Y0 U Y1 V
                YUV_SIXTEEN_PIXELS("d0", "d2", "d1", "d3")
                YUV_LOOP_END
                : YUV_OUTPUTS, [luma] "+r"(luma)
                :
                : YUV_CLOBBERS);
            chroma = luma;
        } else {
            asm volatile(
                YUV_CONSTANTS_LOAD
                "1:\n\t"
                "vld4.8       {d0-d3}, [%[luma]]!\n\t"
                "vld4.8       {d16-d19}, [%[chroma]]!\n\t"
                YUV_SIXTEEN_PIXELS("d0", "d2", "d17", "d19")
                YUV_LOOP_END
                : YUV_OUTPUTS, [luma] "+r"(luma), [chroma] "+r"(chroma)
                :
                : YUV_CLOBBERS);
        }
        if (any != 0) {
            const unsigned char* y = luma - 32;
            const unsigned char* c = chroma - 32;
            greensOnIntegerConvert(
                flagsLow, flagsHigh,
                [y, c](int k) {
                    return PairSamples{y[4 * k], y[4 * k + 2], c[4 * k + 1], c[4 * k + 3]};
                },
                dst - 48);
        }
    }
    return 8 * (groups / 8);
}

// UYVY, eight groups (U Y0 V Y1) at a time.
NEON_CODE std::size_t uyvyBlocksNeon(const unsigned char* src, std::size_t groups, unsigned char* dst)
{
    std::size_t blocks = groups / 8;
    while (blocks > 0) {
        const unsigned char* constants = reinterpret_cast<const unsigned char*>(&kYuv);
        uint32_t flagsLow, flagsHigh, any;
        asm volatile(
            YUV_CONSTANTS_LOAD
            "1:\n\t"
            "vld4.8       {d0-d3}, [%[src]]!\n\t"           // U Y0 V Y1
            YUV_SIXTEEN_PIXELS("d1", "d3", "d0", "d2")
            YUV_LOOP_END
            : YUV_OUTPUTS, [src] "+r"(src)
            :
            : YUV_CLOBBERS);
        if (any != 0) {
            const unsigned char* g = src - 32;
            greensOnIntegerConvert(
                flagsLow, flagsHigh,
                [g](int k) {
                    return PairSamples{g[4 * k + 1], g[4 * k + 3], g[4 * k], g[4 * k + 2]};
                },
                dst - 48);
        }
    }
    return 8 * (groups / 8);
}

// A row of 4:2:0 pixels, eight pairs at a time: sixteen lumas split into
// even and odd columns, and eight U V pairs (NV12's as they lie, step 2) or
// eight bytes of each plane (YU12's, step 1).
NEON_CODE std::size_t yuv420BlocksNeon(const unsigned char* luma, const unsigned char* u, const unsigned char* v,
                                       std::size_t step, std::size_t pairs, unsigned char* dst)
{
    std::size_t blocks = pairs / 8;
    while (blocks > 0) {
        const unsigned char* constants = reinterpret_cast<const unsigned char*>(&kYuv);
        uint32_t flagsLow, flagsHigh, any;
        if (step == 2) {
            asm volatile(
                YUV_CONSTANTS_LOAD
                "1:\n\t"
                "vld2.8       {d0-d1}, [%[luma]]!\n\t"
                "vld2.8       {d2-d3}, [%[u]]!\n\t"          // U V pairs
                YUV_SIXTEEN_PIXELS("d0", "d1", "d2", "d3")
                YUV_LOOP_END
                : YUV_OUTPUTS, [luma] "+r"(luma), [u] "+r"(u)
                :
                : YUV_CLOBBERS);
            v = u + 1;
        } else {
            asm volatile(
                YUV_CONSTANTS_LOAD
                "1:\n\t"
                "vld2.8       {d0-d1}, [%[luma]]!\n\t"
                "vld1.8       {d2}, [%[u]]!\n\t"
                "vld1.8       {d3}, [%[v]]!\n\t"
                YUV_SIXTEEN_PIXELS("d0", "d1", "d2", "d3")
                YUV_LOOP_END
                : YUV_OUTPUTS, [luma] "+r"(luma), [u] "+r"(u), [v] "+r"(v)
                :
                : YUV_CLOBBERS);
        }
        if (any != 0) {
            const unsigned char* y = luma - 16;
            const unsigned char* cu = u - 8 * step;
            const unsigned char* cv = v - 8 * step;
            greensOnIntegerConvert(
                flagsLow, flagsHigh,
                [y, cu, cv, step](int k) {
                    const std::size_t at = static_cast<std::size_t>(k) * step;
                    return PairSamples{y[2 * k], y[2 * k + 1], cu[at], cv[at]};
                },
                dst - 48);
        }
    }
    return 8 * (pairs / 8);
}

}  // namespace

void YUV422toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yuvImageConvert(width, height, src, dst, yuvBlocksNeon);
}

void UYVYtoRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst)
{
    uyvyImageConvert(width, height, src, dst, uyvyBlocksNeon);
}

void NV12toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst)
{
    nv12ImageConvert(width, height, src, dst, yuv420BlocksNeon);
}

void YUV420toRGB888Neon(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yu12ImageConvert(width, height, src, dst, yuv420BlocksNeon);
}

#endif
