// The conversions with AVX-512, chosen at start-up on processors that have
// AVX512F, AVX512BW and AVX512VBMI (the byte permutes across a whole register
// that every kernel here is built on). The arithmetic is the portable
// version's, lane by lane: the same double operations in the same order,
// truncation, then a clamp that the saturating packs do. The target excludes
// FMA, so nothing can be fused.
#include "vision/convert_kernels.h"

#if defined(CIRCLE_STEER_HAVE_AVX512_KERNELS)

// GCC 12's AVX-512 headers start some results from an "undefined" register
// and then warn about it (GCC bug 105593); the warning is about the headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstdint>

#include "vision/convert_pixel.h"

#define AVX512_CODE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

using namespace convert_pixel;

namespace {

// Index and mask vectors, 64 bytes each, made at compile time.
struct Vector64 {
    alignas(64) unsigned char byte[64];
};

AVX512_CODE inline __m512i vectorLoad(const Vector64& v)
{
    return _mm512_load_si512(v.byte);
}

// ---- 16-bit RGB 5:6:5, 64 pixels (128 bytes in, three registers out) at a time.
// Each output byte is 8 bits of one 64-bit word of a register (a multishift
// picks them at any bit offset), and the bits each output byte needs lie in
// one pixel's 16 bits taken high byte first (b1 | b0 << 8):
//   red   = bits 8-15 (b0), the low three cleared
//   green = bits 3-10 (b0's low three on top of b1's top three), the low two cleared
//   blue  = bits -3-4 (b1's low five on top), the low three cleared
// So a permute puts the up to four pixels that each 8 output bytes draw on
// into one 64-bit word, byte-swapped, and one multishift and one mask give
// the 8 bytes.
struct Rgb565Plan {
    Vector64 pick[3];    // per byte of a word: the input byte (of 128) it holds
    Vector64 shift[3];   // per output byte: the bit offset in its word
    Vector64 mask[3];    // per output byte: the bits that belong to it
};

constexpr Rgb565Plan rgb565PlanMake()
{
    Rgb565Plan plan{};
    for (int part = 0; part < 3; ++part) {
        for (int word = 0; word < 8; ++word) {
            const int firstPixel = (64 * part + 8 * word) / 3;
            for (int i = 0; i < 4; ++i) {
                const int pixel = firstPixel + i < 64 ? firstPixel + i : 63;  // past the block: unused
                plan.pick[part].byte[8 * word + 2 * i] = static_cast<unsigned char>(2 * pixel + 1);
                plan.pick[part].byte[8 * word + 2 * i + 1] = static_cast<unsigned char>(2 * pixel);
            }
            for (int j = 0; j < 8; ++j) {
                const int out = 64 * part + 8 * word + j;
                const int base = 16 * (out / 3 - firstPixel);
                const int offsets[3] = {base + 8, base + 3, base - 3};
                const unsigned char masks[3] = {0xF8, 0xFC, 0xF8};
                plan.shift[part].byte[8 * word + j] = static_cast<unsigned char>((offsets[out % 3] + 64) % 64);
                plan.mask[part].byte[8 * word + j] = masks[out % 3];
            }
        }
    }
    return plan;
}

constexpr Rgb565Plan rgb565Plan = rgb565PlanMake();

AVX512_CODE inline __m512i rgb565Part(__m512i first, __m512i second, int part)
{
    // The first and the last part draw on one input register alone, and a
    // permute of one register reads only the low six bits of each index.
    const __m512i pick = vectorLoad(rgb565Plan.pick[part]);
    const __m512i words = part == 1   ? _mm512_permutex2var_epi8(first, pick, second)
                          : part == 0 ? _mm512_permutexvar_epi8(pick, first)
                                      : _mm512_permutexvar_epi8(pick, second);
    return _mm512_and_si512(_mm512_multishift_epi64_epi8(vectorLoad(rgb565Plan.shift[part]), words),
                            vectorLoad(rgb565Plan.mask[part]));
}

// ---- Grey, 64 pixels (64 bytes in, three registers out) at a time: output
// byte n is input byte n / 3.
struct GreyPlan {
    Vector64 pick[3];
};

constexpr GreyPlan greyPlanMake()
{
    GreyPlan plan{};
    for (int out = 0; out < 192; ++out)
        plan.pick[out / 64].byte[out % 64] = static_cast<unsigned char>(out / 3);
    return plan;
}

constexpr GreyPlan greyPlan = greyPlanMake();

// ---- 24-bit BGR, 64 pixels (192 bytes in, three registers out) at a time:
// output byte n is input byte n - n % 3 + 2 - n % 3. The bytes each output
// register needs lie within 128 input bytes from `bgrWindow` on (they reach
// two bytes into the neighbouring registers), which one two-source permute
// covers.
constexpr int bgrWindow[3] = {0, 62, 64};

struct BgrPlan {
    Vector64 pick[3];
};

constexpr BgrPlan bgrPlanMake()
{
    BgrPlan plan{};
    for (int out = 0; out < 192; ++out)
        plan.pick[out / 64].byte[out % 64] = static_cast<unsigned char>(out - out % 3 + 2 - out % 3 - bgrWindow[out / 64]);
    return plan;
}

constexpr BgrPlan bgrPlan = bgrPlanMake();

// ---- Packed YUV 4:2:2, 16 groups (32 pixels: 64 bytes in, 96 out) at a time,
// eight doubles to a register, one register for each half of the groups.
//
// A byte b placed in the low byte of the double 2^52 makes the double
// 2^52 + b, so one masked permute turns eight bytes into doubles, and one
// subtraction gives b or b - 128 exactly: the very value the formulas start
// from.
//
// The twelve results of a block, eight 32-bit integers each (red, green and
// blue of the first and the second pixel of each group, for each half), are
// packed to bytes in three registers of 32 bytes: q1 of each half holding
// red0, green0, blue0 and red1, four groups to a 16-byte lane, and q3 holding
// green1 and blue1 of both halves the same way. One permute over the three
// places every byte.
struct YuvPlan {
    Vector64 pickY0[2], pickU[2], pickY1[2], pickV[2];  // per half: group byte into each double's low byte
    Vector64 place[2];                                  // the 96 output bytes from q1 q1 (0-63) and q3 (64-95)
};

// Where a result lies in a 32-byte register packed as above: kind 0 to 3,
// group j (0 to 7) of its half.
constexpr int packedByte(int kind, int j)
{
    return 16 * (j / 4) + 4 * kind + j % 4;
}

// Where group g of a block finds its bytes in the two registers: luma
// lumaStep x g + y0 and + y1, chroma chromaStep x g + u and + v.
struct YuvLayout {
    int lumaStep, y0, y1, chromaStep, u, v;
};

constexpr YuvPlan yuvPlanMake(YuvLayout layout)
{
    YuvPlan plan{};
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 8; ++j) {
            const int group = 8 * half + j;
            plan.pickY0[half].byte[8 * j] = static_cast<unsigned char>(layout.lumaStep * group + layout.y0);
            plan.pickU[half].byte[8 * j] = static_cast<unsigned char>(layout.chromaStep * group + layout.u);
            plan.pickY1[half].byte[8 * j] = static_cast<unsigned char>(layout.lumaStep * group + layout.y1);
            plan.pickV[half].byte[8 * j] = static_cast<unsigned char>(layout.chromaStep * group + layout.v);
        }
    }
    for (int out = 0; out < 96; ++out) {
        const int pixel = out / 3, channel = out % 3;
        const int group = pixel / 2, second = pixel % 2, half = group / 8, j = group % 8;
        const int at = second == 0 || channel == 0
                           ? 32 * half + packedByte(second == 0 ? channel : 3, j)
                           : 64 + packedByte(channel - 1 + 2 * half, j);
        plan.place[out / 64].byte[out % 64] = static_cast<unsigned char>(at);
    }
    return plan;
}

// YUYV's groups Y0 U Y1 V, UYVY's U Y0 V Y1; a row of 4:2:0 pixel pairs with
// its 32 lumas in one register and in the other NV12's 16 U V pairs, or
// YU12's 16 U followed by its 16 V.
constexpr YuvPlan yuvPlan = yuvPlanMake({4, 0, 2, 4, 1, 3});
constexpr YuvPlan uyvyPlan = yuvPlanMake({4, 1, 3, 4, 0, 2});
constexpr YuvPlan nv12Plan = yuvPlanMake({2, 0, 1, 2, 0, 1});
constexpr YuvPlan yu12Plan = yuvPlanMake({2, 0, 1, 1, 0, 16});

// The six results of one half: red, green and blue of each group's first
// pixel (y0) and second pixel (y1), packed to q1 (red0 green0 blue0 red1) and
// the 16-bit words of green1 and blue1.
struct YuvHalf {
    __m256i q1;
    __m256i greenBlue1;
};

constexpr double twoTo52 = 4503599627370496.0;

// The eight bytes that `pick` names, each b as the double 2^52 + b.
AVX512_CODE inline __m512d biasedDoubles(const Vector64& pick, __m512i bytes)
{
    const __m512i bias = _mm512_castpd_si512(_mm512_set1_pd(twoTo52));
    return _mm512_castsi512_pd(_mm512_mask_permutexvar_epi8(bias, 0x0101010101010101, vectorLoad(pick), bytes));
}

AVX512_CODE inline YuvHalf yuvHalfConvert(const YuvPlan& plan, __m512i luma, __m512i chroma, int half)
{
    const __m512d lumaOffset = _mm512_set1_pd(twoTo52);
    const __m512d chromaOffset = _mm512_set1_pd(twoTo52 + 128.0);
    const __m512d y0 = _mm512_sub_pd(biasedDoubles(plan.pickY0[half], luma), lumaOffset);
    const __m512d y1 = _mm512_sub_pd(biasedDoubles(plan.pickY1[half], luma), lumaOffset);
    const __m512d cb = _mm512_sub_pd(biasedDoubles(plan.pickU[half], chroma), chromaOffset);
    const __m512d cr = _mm512_sub_pd(biasedDoubles(plan.pickV[half], chroma), chromaOffset);

    const __m512d red = _mm512_mul_pd(cr, _mm512_set1_pd(1.402));
    const __m512d gu = _mm512_mul_pd(cb, _mm512_set1_pd(-0.344));
    const __m512d gv = _mm512_mul_pd(cr, _mm512_set1_pd(-0.714));
    const __m512d blue = _mm512_mul_pd(cb, _mm512_set1_pd(1.772));

    const __m256i r0 = _mm512_cvttpd_epi32(_mm512_add_pd(y0, red));
    const __m256i g0 = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_add_pd(y0, gu), gv));
    const __m256i b0 = _mm512_cvttpd_epi32(_mm512_add_pd(y0, blue));
    const __m256i r1 = _mm512_cvttpd_epi32(_mm512_add_pd(y1, red));
    const __m256i g1 = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_add_pd(y1, gu), gv));
    const __m256i b1 = _mm512_cvttpd_epi32(_mm512_add_pd(y1, blue));

    // Every value lies within -400..700: the signed pack keeps it, the
    // unsigned pack clamps it to 0..255.
    return {_mm256_packus_epi16(_mm256_packs_epi32(r0, g0), _mm256_packs_epi32(b0, r1)),
            _mm256_packs_epi32(g1, b1)};
}

// Sixteen groups (32 pixels, 96 bytes out) from their bytes in two registers.
AVX512_CODE inline void yuvSixteenGroups(const YuvPlan& plan, __m512i lumaBytes, __m512i chromaBytes,
                                         unsigned char* out)
{
    const YuvHalf first = yuvHalfConvert(plan, lumaBytes, chromaBytes, 0);
    const YuvHalf second = yuvHalfConvert(plan, lumaBytes, chromaBytes, 1);
    const __m512i q1 = _mm512_inserti64x4(_mm512_castsi256_si512(first.q1), second.q1, 1);
    const __m512i q3 = _mm512_castsi256_si512(_mm256_packus_epi16(first.greenBlue1, second.greenBlue1));
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(q1, vectorLoad(plan.place[0]), q3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi8(q1, vectorLoad(plan.place[1]), q3)));
}

AVX512_CODE std::size_t yuvBlocksAvx512(const unsigned char* luma, const unsigned char* chroma, std::size_t groups,
                                        unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 16 <= groups; k += 16)
        yuvSixteenGroups(yuvPlan, _mm512_loadu_si512(luma + 4 * k), _mm512_loadu_si512(chroma + 4 * k), dst + 6 * k);
    return k;
}

AVX512_CODE std::size_t uyvyBlocksAvx512(const unsigned char* src, std::size_t groups, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 16 <= groups; k += 16) {
        const __m512i bytes = _mm512_loadu_si512(src + 4 * k);
        yuvSixteenGroups(uyvyPlan, bytes, bytes, dst + 6 * k);
    }
    return k;
}

// Sixteen pairs at a time: 32 lumas, and 32 bytes of chroma (NV12's pairs
// or YU12's 16 U and 16 V), each in the low half of a register.
AVX512_CODE std::size_t yuv420BlocksAvx512(const unsigned char* luma, const unsigned char* u, const unsigned char* v,
                                           std::size_t step, std::size_t pairs, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 16 <= pairs; k += 16) {
        const __m512i lumaBytes = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + 2 * k)));
        if (step == 2) {
            const __m256i chroma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + 2 * k));
            yuvSixteenGroups(nv12Plan, lumaBytes, _mm512_zextsi256_si512(chroma), dst + 6 * k);
        } else {
            const __m256i chroma = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + k))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k)), 1);
            yuvSixteenGroups(yu12Plan, lumaBytes, _mm512_zextsi256_si512(chroma), dst + 6 * k);
        }
    }
    return k;
}

AVX512_CODE std::size_t rgb565BlocksAvx512(const unsigned char* src, std::size_t pixels, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 64 <= pixels; k += 64) {
        const __m512i first = _mm512_loadu_si512(src + 2 * k);
        const __m512i second = _mm512_loadu_si512(src + 2 * k + 64);
        unsigned char* out = dst + 3 * k;
        _mm512_store_si512(out, rgb565Part(first, second, 0));
        _mm512_store_si512(out + 64, rgb565Part(first, second, 1));
        _mm512_store_si512(out + 128, rgb565Part(first, second, 2));
    }
    return k;
}

AVX512_CODE std::size_t bgr24BlocksAvx512(const unsigned char* src, std::size_t pixels, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 64 <= pixels; k += 64) {
        const unsigned char* in = src + 3 * k;
        unsigned char* out = dst + 3 * k;
        for (int part = 0; part < 3; ++part) {
            const __m512i low = _mm512_loadu_si512(in + bgrWindow[part]);
            const __m512i high = _mm512_loadu_si512(in + bgrWindow[part] + 64);
            _mm512_store_si512(out + 64 * part, _mm512_permutex2var_epi8(low, vectorLoad(bgrPlan.pick[part]), high));
        }
    }
    return k;
}

AVX512_CODE std::size_t greyBlocksAvx512(const unsigned char* src, std::size_t pixels, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 64 <= pixels; k += 64) {
        const __m512i grey = _mm512_loadu_si512(src + k);
        unsigned char* out = dst + 3 * k;
        _mm512_store_si512(out, _mm512_permutexvar_epi8(vectorLoad(greyPlan.pick[0]), grey));
        _mm512_store_si512(out + 64, _mm512_permutexvar_epi8(vectorLoad(greyPlan.pick[1]), grey));
        _mm512_store_si512(out + 128, _mm512_permutexvar_epi8(vectorLoad(greyPlan.pick[2]), grey));
    }
    return k;
}

}  // namespace

void RGB565toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst)
{
    alignedRunConvert(width, height, src, dst, 2, 64, RGB565toRGB888Portable, rgb565BlocksAvx512);
}

void YUV422toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yuvImageConvert(width, height, src, dst, yuvBlocksAvx512);
}

void GREYtoRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst)
{
    alignedRunConvert(width, height, src, dst, 1, 64, GREYtoRGB888Portable, greyBlocksAvx512);
}

void BGR24toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst)
{
    alignedRunConvert(width, height, src, dst, 3, 64, BGR24toRGB888Portable, bgr24BlocksAvx512);
}

void UYVYtoRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst)
{
    uyvyImageConvert(width, height, src, dst, uyvyBlocksAvx512);
}

void NV12toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst)
{
    nv12ImageConvert(width, height, src, dst, yuv420BlocksAvx512);
}

void YUV420toRGB888Avx512(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yu12ImageConvert(width, height, src, dst, yuv420BlocksAvx512);
}

#endif
