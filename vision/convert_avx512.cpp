// The conversions with AVX-512, chosen at start-up on processors that have
// AVX512F, AVX512BW and AVX512VBMI (the byte permutes across a whole register
// that every kernel here is built on). The YUV arithmetic is convert_pixel.h's
// in integer lanes, the clamp the saturating packs.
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
// Helpers of the kernels, inlined at any optimisation level: a call would pass
// every register through the stack.
#define AVX512_INLINE __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

using namespace convert_pixel;

namespace {

// Index and mask vectors, 64 bytes each, made at compile time.
struct Vector64 {
    alignas(64) unsigned char byte[64];
};

AVX512_INLINE __m512i vectorLoad(const Vector64& v)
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

AVX512_INLINE __m512i rgb565Part(__m512i first, __m512i second, int part)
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

// ---- YUV, 64 pixels (32 groups or pairs) at a time, with the 32-bit lane
// terms of convert_pixel.h. Each group's U and V, times four, sit in the two
// 16-bit halves of a 32-bit lane beside its two pixels' lumas; a multiply-add
// and a bias make T x 4, whose upper half is the term, copied into both
// halves for the two pixels. The pixels come in two registers "A" (pixels
// 16i to 16i + 7 in 128-bit lane i) and "B" (16i + 8 to 16i + 15), so that
// the in-lane packs put the bytes of all 64 in order.
AVX512_INLINE __m512i termsPaired(__m512i uv4, int uFactor, int vFactor, int bias)
{
    const __m512i factors = _mm512_set1_epi32(static_cast<int>((static_cast<unsigned>(vFactor) << 16) |
                                                               (static_cast<unsigned>(uFactor) & 0xFFFFu)));
    return _mm512_add_epi32(_mm512_madd_epi16(uv4, factors), _mm512_set1_epi32(4 * bias));
}

// The upper half of each 32-bit lane in both halves.
constexpr Vector64 upperHalvesMake()
{
    Vector64 v{};
    for (int n = 0; n < 64; ++n)
        v.byte[n] = static_cast<unsigned char>((n % 16) / 4 * 4 + 2 + n % 2);
    return v;
}

constexpr Vector64 upperHalvesPick = upperHalvesMake();

AVX512_INLINE __m512i upperHalves(__m512i t)
{
    return _mm512_shuffle_epi8(t, vectorLoad(upperHalvesPick));
}

struct YuvChannels {
    __m512i red, green, blue;  // 32 pixels, 16-bit lanes, not yet clamped
    __mmask32 whole;           // the lower halves near a whole green
};

AVX512_INLINE YuvChannels yuvThirtyTwoPixels(__m512i luma16, __m512i uv4)
{
    const __m512i green = termsPaired(uv4, kGreenLaneU, kGreenLaneV, kGreenLaneBias);
    YuvChannels c;
    c.red = _mm512_add_epi16(luma16, upperHalves(termsPaired(uv4, 0, kRedLaneV, kRedLaneBias)));
    c.green = _mm512_add_epi16(luma16, upperHalves(green));
    c.blue = _mm512_add_epi16(luma16, upperHalves(termsPaired(uv4, kBlueLaneU, 0, kBlueLaneBias)));
    const __m512i offWhole = _mm512_add_epi16(green, _mm512_set1_epi16(4 * kGreenLaneWholeReach));
    c.whole = _mm512_cmple_epu16_mask(offWhole, _mm512_set1_epi16(8 * kGreenLaneWholeReach)) & 0x55555555u;
    return c;
}

// Output byte n of 64 pixels: red, green or blue (n % 3) of pixel n / 3.
// A two-source permute takes the red and green bytes of each output
// register, a masked one then puts in the blue ones.
struct InterleavePlan {
    Vector64 redGreen[3];  // per output register: the byte of red (0-63) or green (64-127)
    Vector64 blue[3];      // the byte of blue, where it belongs
    unsigned long long blueAt[3];
};

constexpr InterleavePlan interleavePlanMake()
{
    InterleavePlan plan{};
    for (int n = 0; n < 192; ++n) {
        const int part = n / 64, t = n % 64, pixel = n / 3, channel = n % 3;
        plan.redGreen[part].byte[t] = static_cast<unsigned char>(channel == 1 ? 64 + pixel : pixel);
        plan.blue[part].byte[t] = static_cast<unsigned char>(pixel);
        if (channel == 2)
            plan.blueAt[part] |= 1ull << t;
    }
    return plan;
}

constexpr InterleavePlan interleavePlan = interleavePlanMake();

AVX512_INLINE void rgbStore(__m512i red, __m512i green, __m512i blue, unsigned char* out)
{
    for (int part = 0; part < 3; ++part) {
        const __m512i redGreen = _mm512_permutex2var_epi8(red, vectorLoad(interleavePlan.redGreen[part]), green);
        _mm512_storeu_si512(out + 64 * part, _mm512_mask_permutexvar_epi8(redGreen, interleavePlan.blueAt[part],
                                                                          vectorLoad(interleavePlan.blue[part]), blue));
    }
}

// The 64 pixels of registers A and B; returns whether a group's green is
// left to the portable code.
AVX512_INLINE bool yuvSixtyFourPixels(__m512i lumaA, __m512i uv4A, __m512i lumaB, __m512i uv4B,
                                           unsigned char* out)
{
    const YuvChannels a = yuvThirtyTwoPixels(lumaA, uv4A);
    const YuvChannels b = yuvThirtyTwoPixels(lumaB, uv4B);
    rgbStore(_mm512_packus_epi16(a.red, b.red), _mm512_packus_epi16(a.green, b.green),
             _mm512_packus_epi16(a.blue, b.blue), out);
    return (a.whole | b.whole) != 0;
}

// 128 bytes of 4:2:2 groups as registers A (the even 16-byte chunks) and B
// (the odd ones).
struct GroupHalves {
    __m512i a, b;
};

AVX512_INLINE GroupHalves groupsLoad(const unsigned char* p)
{
    const __m512i first = _mm512_loadu_si512(p), second = _mm512_loadu_si512(p + 64);
    return {_mm512_shuffle_i64x2(first, second, _MM_SHUFFLE(2, 0, 2, 0)),
            _mm512_shuffle_i64x2(first, second, _MM_SHUFFLE(3, 1, 3, 1))};
}

AVX512_CODE std::size_t yuvBlocksAvx512(const unsigned char* luma, const unsigned char* chroma, std::size_t groups,
                                        unsigned char* dst)
{
    const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
    std::size_t k = 0;
    for (; k + 32 <= groups; k += 32) {
        const GroupHalves y = groupsLoad(luma + 4 * k), c = groupsLoad(chroma + 4 * k);
        if (yuvSixtyFourPixels(_mm512_and_si512(y.a, lowBytes), _mm512_slli_epi16(_mm512_srli_epi16(c.a, 8), 2),
                               _mm512_and_si512(y.b, lowBytes), _mm512_slli_epi16(_mm512_srli_epi16(c.b, 8), 2),
                               dst + 6 * k))
            yuvGroupsPortable(luma, chroma, k, 32, dst);
    }
    return k;
}

AVX512_CODE std::size_t uyvyBlocksAvx512(const unsigned char* src, std::size_t groups, unsigned char* dst)
{
    const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
    std::size_t k = 0;
    for (; k + 32 <= groups; k += 32) {
        const GroupHalves g = groupsLoad(src + 4 * k);
        if (yuvSixtyFourPixels(_mm512_srli_epi16(g.a, 8), _mm512_slli_epi16(_mm512_and_si512(g.a, lowBytes), 2),
                               _mm512_srli_epi16(g.b, 8), _mm512_slli_epi16(_mm512_and_si512(g.b, lowBytes), 2),
                               dst + 6 * k))
            uyvyGroupsPortable(src, k, 32, dst);
    }
    return k;
}

// YU12's 32 U and 32 V bytes (the low halves of two registers) as U V pairs.
constexpr Vector64 uvPairsMake()
{
    Vector64 v{};
    for (int j = 0; j < 32; ++j) {
        v.byte[2 * j] = static_cast<unsigned char>(j);
        v.byte[2 * j + 1] = static_cast<unsigned char>(64 + j);
    }
    return v;
}

constexpr Vector64 uvPairs = uvPairsMake();

// 4:2:0 rows: 64 lumas and 32 U V pairs (NV12's as they lie, YU12's from
// its two planes), whose in-lane unpacks give registers A and B at once.
AVX512_CODE std::size_t yuv420BlocksAvx512(const unsigned char* luma, const unsigned char* u, const unsigned char* v,
                                           std::size_t step, std::size_t pairs, unsigned char* dst)
{
    const __m512i zero = _mm512_setzero_si512();
    std::size_t k = 0;
    for (; k + 32 <= pairs; k += 32) {
        __m512i uv;
        if (step == 2) {
            uv = _mm512_loadu_si512(u + 2 * k);
        } else {
            const __m256i us = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + k));
            const __m256i vs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + k));
            uv = _mm512_permutex2var_epi8(_mm512_castsi256_si512(us), vectorLoad(uvPairs), _mm512_castsi256_si512(vs));
        }
        const __m512i y = _mm512_loadu_si512(luma + 2 * k);
        if (yuvSixtyFourPixels(_mm512_unpacklo_epi8(y, zero), _mm512_slli_epi16(_mm512_unpacklo_epi8(uv, zero), 2),
                               _mm512_unpackhi_epi8(y, zero), _mm512_slli_epi16(_mm512_unpackhi_epi8(uv, zero), 2),
                               dst + 6 * k))
            yuv420PairsPortable(luma, u, v, step, k, 32, dst);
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
