// The conversions with NEON, chosen at start-up on ARM processors that have
// it. Debian's armhf baseline (VFPv3-D16) has no NEON, so these functions
// alone are built for it (the target attribute below) and run only after the
// kernel has reported NEON. The arithmetic is the portable version's: the
// same double operations in the same order, truncation toward zero, then a
// clamp that the saturating narrowing moves do.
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

NEON_CODE void BGR24toRGB888Neon(int width, int height, const unsigned char* __restrict src,
                                 unsigned char* __restrict dst)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const unsigned char* in = src;
    unsigned char* out = dst;
    for (std::size_t blocks = pixels / 16; blocks > 0; --blocks, in += 48, out += 48) {
        const uint8x16x3_t bgr = vld3q_u8(in);
        vst3q_u8(out, uint8x16x3_t{{bgr.val[2], bgr.val[1], bgr.val[0]}});
    }
    BGR24toRGB888Portable(static_cast<int>(pixels % 16), 1, in, out);
}

namespace {

// The arithmetic of two 4:2:2 groups (four pixels), from d0 = Y0 U0 Y1 V0
// Y2 U1 Y3 V1 to 12 bytes at dst, which moves on. Written in assembly because
// the compiler moves every byte through a core register on its way into the
// double unit and back, which costs more than the formula itself; here the
// bytes are widened to 32 bits in the registers s0-s7, converted to double
// straight from there, and the twelve truncated results land in s0-s11,
// from where two saturating narrowing steps make bytes of them:
//   Y0 + red0, (Y0 + greenU0) + greenV0, Y0 + blue0, and so on,
// each operation a separate rounding (no multiply-add), in the formula's
// order. It uses d0-d5 and d16-d31.
#define YUV_TWO_GROUPS_ASM                                                   \
    "vmovl.u8     q0, d0\n\t"                                                \
    "vmovl.u16    q1, d1\n\t"                   /* s4-s7: Y2 U1 Y3 V1 */     \
    "vmovl.u16    q0, d0\n\t"                   /* s0-s3: Y0 U0 Y1 V0 */     \
    "vcvt.f64.u32 d16, s1\n\t"                                               \
    "vcvt.f64.u32 d17, s3\n\t"                                               \
    "vcvt.f64.u32 d18, s5\n\t"                                               \
    "vcvt.f64.u32 d19, s7\n\t"                                               \
    "vcvt.f64.u32 d20, s0\n\t"                  /* d20-d23: Y0 Y1 Y2 Y3 */   \
    "vcvt.f64.u32 d21, s2\n\t"                                               \
    "vcvt.f64.u32 d22, s4\n\t"                                               \
    "vcvt.f64.u32 d23, s6\n\t"                                               \
    "vsub.f64     d16, d16, %P[offset]\n\t"     /* U0 - 128 */               \
    "vsub.f64     d17, d17, %P[offset]\n\t"     /* V0 - 128 */               \
    "vsub.f64     d18, d18, %P[offset]\n\t"     /* U1 - 128 */               \
    "vsub.f64     d19, d19, %P[offset]\n\t"     /* V1 - 128 */               \
    "vmul.f64     d24, d17, %P[redV]\n\t"       /* d24-d27: group 0 */       \
    "vmul.f64     d25, d16, %P[greenU]\n\t"                                  \
    "vmul.f64     d26, d17, %P[greenV]\n\t"                                  \
    "vmul.f64     d27, d16, %P[blueU]\n\t"                                   \
    "vmul.f64     d28, d19, %P[redV]\n\t"       /* d28-d31: group 1 */       \
    "vmul.f64     d29, d18, %P[greenU]\n\t"                                  \
    "vmul.f64     d30, d19, %P[greenV]\n\t"                                  \
    "vmul.f64     d31, d18, %P[blueU]\n\t"                                   \
    /* Pixel 0 to s0-s2, pixel 1 to s3-s5 (group 0), pixel 2 to s6-s8,       \
       pixel 3 to s9-s11 (group 1); d16-d19 hold the sums. */                \
    "vadd.f64     d16, d20, d24\n\t"                                         \
    "vadd.f64     d17, d20, d25\n\t"                                         \
    "vadd.f64     d18, d20, d27\n\t"                                         \
    "vadd.f64     d17, d17, d26\n\t"                                         \
    "vcvt.s32.f64 s0, d16\n\t"                                               \
    "vcvt.s32.f64 s1, d17\n\t"                                               \
    "vcvt.s32.f64 s2, d18\n\t"                                               \
    "vadd.f64     d16, d21, d24\n\t"                                         \
    "vadd.f64     d17, d21, d25\n\t"                                         \
    "vadd.f64     d18, d21, d27\n\t"                                         \
    "vadd.f64     d17, d17, d26\n\t"                                         \
    "vcvt.s32.f64 s3, d16\n\t"                                               \
    "vcvt.s32.f64 s4, d17\n\t"                                               \
    "vcvt.s32.f64 s5, d18\n\t"                                               \
    "vadd.f64     d16, d22, d28\n\t"                                         \
    "vadd.f64     d17, d22, d29\n\t"                                         \
    "vadd.f64     d18, d22, d31\n\t"                                         \
    "vadd.f64     d17, d17, d30\n\t"                                         \
    "vcvt.s32.f64 s6, d16\n\t"                                               \
    "vcvt.s32.f64 s7, d17\n\t"                                               \
    "vcvt.s32.f64 s8, d18\n\t"                                               \
    "vadd.f64     d16, d23, d28\n\t"                                         \
    "vadd.f64     d17, d23, d29\n\t"                                         \
    "vadd.f64     d18, d23, d31\n\t"                                         \
    "vadd.f64     d17, d17, d30\n\t"                                         \
    "vcvt.s32.f64 s9, d16\n\t"                                               \
    "vcvt.s32.f64 s10, d17\n\t"                                              \
    "vcvt.s32.f64 s11, d18\n\t"                                              \
    /* Every value lies within -400..700: to 0..65535, then to 0..255. */    \
    "vqmovun.s32  d16, q0\n\t"                                               \
    "vqmovun.s32  d17, q1\n\t"                                               \
    "vqmovun.s32  d18, q2\n\t"                                               \
    "vqmovn.u16   d16, q8\n\t"                                               \
    "vqmovn.u16   d18, q9\n\t"                  /* the low four bytes count */ \
    "vst1.8       {d16}, [%[dst]]!\n\t"                                      \
    "vst1.32      {d18[0]}, [%[dst]]!\n\t"

#define YUV_CONSTANT_OPERANDS                                                               \
    [offset] "w"(kOffset), [redV] "w"(kRedV), [greenU] "w"(kGreenU), [greenV] "w"(kGreenV), \
        [blueU] "w"(kBlueU)

#define YUV_CLOBBERS                                                                                  \
    "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d16", "d17", "d18", "d19", "d20", "d21", \
        "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31"

const double kOffset = 128.0;
const double kRedV = 1.402;
const double kGreenU = -0.344;
const double kGreenV = -0.714;
const double kBlueU = 1.772;

// Two groups (four pixels) at a time, `blocks` times: 8 bytes from `luma`
// and 8 from `chroma` in, 12 bytes out. The groups' Y bytes come from
// `luma`, their U and V bytes from `chroma` (the two differ after a row of
// odd width).
NEON_CODE void yuvBlocksConvert(const unsigned char* luma, const unsigned char* chroma,
                                unsigned char* dst, std::size_t blocks)
{
    // The U and V bytes of a group are its odd bytes.
    const uint8x8_t chromaBytes = vreinterpret_u8_u16(vdup_n_u16(0xFF00));
    asm volatile(
        "1:\n\t"
        "vld1.8       {d0}, [%[luma]]!\n\t"
        "vld1.8       {d1}, [%[chroma]]!\n\t"
        "vbit         d0, d1, %P[chromaBytes]\n\t"  // Y0 U0 Y1 V0 Y2 U1 Y3 V1
        YUV_TWO_GROUPS_ASM
        "subs         %[blocks], %[blocks], #1\n\t"
        "bne          1b\n\t"
        : [luma] "+r"(luma), [chroma] "+r"(chroma), [dst] "+r"(dst), [blocks] "+r"(blocks)
        : YUV_CONSTANT_OPERANDS, [chromaBytes] "w"(chromaBytes)
        : YUV_CLOBBERS);
}

// Blocks of two groups for the row walk of the 4:2:2 conversion.
NEON_CODE std::size_t yuvBlocksNeon(const unsigned char* luma, const unsigned char* chroma, std::size_t groups,
                                    unsigned char* dst)
{
    const std::size_t blocks = groups / 2;
    if (blocks > 0)
        yuvBlocksConvert(luma, chroma, dst, blocks);
    return 2 * blocks;
}

// UYVY, two groups at a time: their byte pairs swapped are YUYV's.
NEON_CODE std::size_t uyvyBlocksNeon(const unsigned char* src, std::size_t groups, unsigned char* dst)
{
    std::size_t blocks = groups / 2;
    if (blocks == 0)
        return 0;
    asm volatile(
        "1:\n\t"
        "vld1.8       {d0}, [%[src]]!\n\t"
        "vrev16.8     d0, d0\n\t"                   // Y0 U0 Y1 V0 Y2 U1 Y3 V1
        YUV_TWO_GROUPS_ASM
        "subs         %[blocks], %[blocks], #1\n\t"
        "bne          1b\n\t"
        : [src] "+r"(src), [dst] "+r"(dst), [blocks] "+r"(blocks)
        : YUV_CONSTANT_OPERANDS
        : YUV_CLOBBERS);
    return 2 * (groups / 2);
}

// A row of 4:2:0 pixels, four pairs (eight pixels) at a time: eight lumas
// interleaved with four U V pairs (NV12's as they lie, YU12's zipped from
// its planes) make YUYV's order for two groups in d0 and two in d1, which
// waits in d6 while the first two are converted.
NEON_CODE std::size_t yuv420BlocksNeon(const unsigned char* luma, const unsigned char* u, const unsigned char* v,
                                       std::size_t step, std::size_t pairs, unsigned char* dst)
{
    std::size_t blocks = pairs / 4;
    if (blocks == 0)
        return 0;
    if (step == 2) {
        asm volatile(
            "1:\n\t"
            "vld1.8       {d0}, [%[luma]]!\n\t"
            "vld1.8       {d1}, [%[u]]!\n\t"           // U0 V0 ... U3 V3
            "vzip.8       d0, d1\n\t"
            "vmov         d6, d1\n\t"
            YUV_TWO_GROUPS_ASM
            "vmov         d0, d6\n\t"
            YUV_TWO_GROUPS_ASM
            "subs         %[blocks], %[blocks], #1\n\t"
            "bne          1b\n\t"
            : [luma] "+r"(luma), [u] "+r"(u), [dst] "+r"(dst), [blocks] "+r"(blocks)
            : YUV_CONSTANT_OPERANDS
            : YUV_CLOBBERS);
    } else {
        asm volatile(
            "1:\n\t"
            "vld1.8       {d0}, [%[luma]]!\n\t"
            "vld1.32      {d1[0]}, [%[u]]!\n\t"        // U0 ... U3
            "vld1.32      {d2[0]}, [%[v]]!\n\t"        // V0 ... V3
            "vzip.8       d1, d2\n\t"                   // U0 V0 ... U3 V3
            "vzip.8       d0, d1\n\t"
            "vmov         d6, d1\n\t"
            YUV_TWO_GROUPS_ASM
            "vmov         d0, d6\n\t"
            YUV_TWO_GROUPS_ASM
            "subs         %[blocks], %[blocks], #1\n\t"
            "bne          1b\n\t"
            : [luma] "+r"(luma), [u] "+r"(u), [v] "+r"(v), [dst] "+r"(dst), [blocks] "+r"(blocks)
            : YUV_CONSTANT_OPERANDS
            : YUV_CLOBBERS);
    }
    return 4 * (pairs / 4);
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
