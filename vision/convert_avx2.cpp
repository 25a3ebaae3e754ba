// The conversions with AVX2, chosen at start-up on processors that have it.
// The YUV arithmetic is convert_pixel.h's in integer lanes, the clamp the
// saturating packs.
#include "vision/convert_kernels.h"

#if defined(CIRCLE_STEER_HAVE_AVX2_KERNELS)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vision/convert_pixel.h"

#define AVX2_CODE __attribute__((target("avx2")))
// Helpers of the kernels, inlined at any optimisation level: a call would pass
// every register through the stack.
#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

using namespace convert_pixel;

// Blocks of 32 pixels: 64 bytes in, 96 bytes out, written as three 32-byte
// registers. Each pair of output bytes (one 16-bit word) is one of three kinds,
// and each kind is two bit fields of one 16-bit word picked from the input:
//   red p, green p:    (b1 | b0 << 8) << 5 gives green high, >> 8 red low
//   green p, blue p:   (b1 | b0 << 8) >> 3 gives green low, << 11 blue high
//   blue p, red p + 1: (b0' | b1 << 8) >> 5 gives blue low, << 8 red high
// (b0, b1 the bytes of pixel p, b0' the first byte of pixel p + 1). So one
// byte shuffle places every word, and one multiply each way (a different power
// of two per word: a shift by a different amount per word) and two masks make
// the output bytes, with no lane-crossing step and no second shuffle.
namespace {

struct Rgb565Plan {
    // Per output byte: the byte of its lane's 16 input bytes that the
    // shuffle puts there. Per output word: a factor 2^n, with which the low
    // half of the product is the word shifted left by n, a factor 2^(16 - n),
    // with which the high half is the word shifted right by n, and the mask
    // of the bits each shift contributes.
    alignas(32) signed char pick[96];
    alignas(32) unsigned short leftFactor[48];
    alignas(32) unsigned short leftMask[48];
    alignas(32) unsigned short rightFactor[48];
    alignas(32) unsigned short rightMask[48];
};

// The three kinds of output word, in the order they repeat from pixel p on:
// where the picked word's low and high byte lie in the input, counted from
// pixel p's first byte, then the left shift and the right shift.
struct Rgb565WordKind {
    int low, high;
    unsigned short leftFactor, leftMask, rightFactor, rightMask;
};
constexpr Rgb565WordKind rgb565WordKinds[3] = {
    {1, 0, 1 << 5, 0xFC00, 1 << 8, 0x00F8},    // red p, green p
    {1, 0, 1 << 11, 0xF800, 1 << 13, 0x00FC},  // green p, blue p
    {2, 1, 1 << 8, 0xF800, 1 << 11, 0x00F8},   // blue p, red p + 1
};

// Where each 16-byte lane of the three output registers takes its 16 input
// bytes from (see the loads below): every word of a lane lies inside them.
constexpr int rgb565LaneInputStart[6] = {0, 8, 16, 32, 40, 48};

constexpr Rgb565Plan rgb565PlanMake()
{
    Rgb565Plan plan{};
    for (int word = 0; word < 48; ++word) {
        const int out = 2 * word;
        const int pixel = out / 3;
        const Rgb565WordKind& kind = rgb565WordKinds[out % 3];
        const int first = rgb565LaneInputStart[out / 16];
        plan.pick[out] = static_cast<signed char>(2 * pixel + kind.low - first);
        plan.pick[out + 1] = static_cast<signed char>(2 * pixel + kind.high - first);
        plan.leftFactor[word] = kind.leftFactor;
        plan.leftMask[word] = kind.leftMask;
        plan.rightFactor[word] = kind.rightFactor;
        plan.rightMask[word] = kind.rightMask;
    }
    return plan;
}

constexpr Rgb565Plan rgb565Plan = rgb565PlanMake();

__attribute__((target("avx2"), always_inline)) inline __m256i planLoad(const void* p)
{
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}

// Output register `part` (0 to 2) of a block, from its input lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i rgb565Part(__m256i in, int part)
{
    const __m256i words = _mm256_shuffle_epi8(in, planLoad(rgb565Plan.pick + 32 * part));
    const __m256i left = _mm256_and_si256(_mm256_mullo_epi16(words, planLoad(rgb565Plan.leftFactor + 16 * part)),
                                          planLoad(rgb565Plan.leftMask + 16 * part));
    const __m256i right = _mm256_and_si256(_mm256_mulhi_epu16(words, planLoad(rgb565Plan.rightFactor + 16 * part)),
                                           planLoad(rgb565Plan.rightMask + 16 * part));
    return _mm256_or_si256(left, right);
}

__attribute__((target("avx2")))
std::size_t rgb565BlocksAvx2(const unsigned char* src, std::size_t pixels, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 32 <= pixels; k += 32) {
        const unsigned char* in = src + 2 * k;
        // The lanes' input bytes, as rgb565LaneInputStart has them.
        const __m256i first = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 8),
                                                  reinterpret_cast<const __m128i*>(in));
        const __m256i middle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
        const __m256i last = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 48),
                                                 reinterpret_cast<const __m128i*>(in + 40));
        __m256i* out = reinterpret_cast<__m256i*>(dst + 3 * k);
        _mm256_store_si256(out, rgb565Part(first, 0));
        _mm256_store_si256(out + 1, rgb565Part(middle, 1));
        _mm256_store_si256(out + 2, rgb565Part(last, 2));
    }
    return k;
}

// Grey in blocks of 32 pixels: 32 bytes in, 96 out, three 32-byte registers.
// Each 16-byte lane of the output repeats bytes of one 16-byte window of the
// input, so one in-lane shuffle makes it: the first register's lanes take the
// first half of the input, the last register's the second half, and the
// middle register's the input as it is.
struct GreyPlan {
    alignas(32) signed char pick[96];  // per output byte, its input byte within the lane's window
};

constexpr int greyWindow(int outLane)
{
    return outLane < 3 ? 0 : 16;
}

constexpr GreyPlan greyPlanMake()
{
    GreyPlan plan{};
    for (int out = 0; out < 96; ++out)
        plan.pick[out] = static_cast<signed char>(out / 3 - greyWindow(out / 16));
    return plan;
}

constexpr GreyPlan greyPlan = greyPlanMake();

__attribute__((target("avx2")))
std::size_t greyBlocksAvx2(const unsigned char* src, std::size_t pixels, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 32 <= pixels; k += 32) {
        const unsigned char* in = src + k;
        const __m256i first = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
        const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i last = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)));
        __m256i* out = reinterpret_cast<__m256i*>(dst + 3 * k);
        _mm256_store_si256(out, _mm256_shuffle_epi8(first, planLoad(greyPlan.pick)));
        _mm256_store_si256(out + 1, _mm256_shuffle_epi8(both, planLoad(greyPlan.pick + 32)));
        _mm256_store_si256(out + 2, _mm256_shuffle_epi8(last, planLoad(greyPlan.pick + 64)));
    }
    return k;
}

// 24-bit BGR in blocks of 32 pixels (96 bytes, six 16-byte chunks): output
// byte n is input byte n - n % 3 + 2 - n % 3, at most two bytes away, so a
// chunk takes its bytes from the same chunk of the input and from the ends of
// the chunks before and after it (never from outside the block).
struct BgrPlan {
    alignas(16) signed char pick[6][3][16];  // per chunk: from the chunk before, the same one, the one after
};

constexpr BgrPlan bgrPlanMake()
{
    BgrPlan plan{};
    for (int chunk = 0; chunk < 6; ++chunk)
        for (int t = 0; t < 16; ++t) {
            const int out = 16 * chunk + t;
            const int in = out - out % 3 + 2 - out % 3;
            for (int source = 0; source < 3; ++source) {
                const int at = in - 16 * (chunk + source - 1);
                plan.pick[chunk][source][t] = static_cast<signed char>(at >= 0 && at < 16 ? at : -1);
            }
        }
    return plan;
}

constexpr BgrPlan bgrPlan = bgrPlanMake();

__attribute__((target("avx2"), always_inline)) inline __m128i pickLoad(const signed char* p)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("avx2")))
std::size_t bgr24BlocksAvx2(const unsigned char* src, std::size_t pixels, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 32 <= pixels; k += 32) {
        // The chunks pass along in three values, not an array: GCC 14 puts
        // such an array of vectors in the red zone at an address 8 bytes off
        // the 16 its aligned loads need.
        const __m128i* in = reinterpret_cast<const __m128i*>(src + 3 * k);
        __m128i before = _mm_setzero_si128(), chunk = _mm_loadu_si128(in);
        // Unrolled at any optimisation level: GCC's -O2 leaves it rolled,
        // at nearly twice the time.
#pragma GCC unroll 6
        for (int c = 0; c < 6; ++c) {
            const __m128i after = c < 5 ? _mm_loadu_si128(in + c + 1) : _mm_setzero_si128();
            // The first chunk's picks from before it and the last one's from
            // after it are all -1: those shuffles add nothing.
            __m128i out = _mm_shuffle_epi8(chunk, pickLoad(bgrPlan.pick[c][1]));
            out = _mm_or_si128(out, _mm_shuffle_epi8(before, pickLoad(bgrPlan.pick[c][0])));
            out = _mm_or_si128(out, _mm_shuffle_epi8(after, pickLoad(bgrPlan.pick[c][2])));
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + 3 * k + 16 * c), out);
            before = chunk;
            chunk = after;
        }
    }
    return k;
}

// ---- YUV, 32 pixels (16 groups or pairs) at a time, with the 32-bit lane
// terms of convert_pixel.h. Each group's U and V, times four, sit in the two
// 16-bit halves of a 32-bit lane beside its two pixels' lumas; a multiply-add
// and a bias make T x 4, whose upper half is the term, copied into both
// halves for the two pixels. The pixels come in two registers "A" (pixels
// 0-7 and 16-23, one in each 128-bit lane) and "B" (8-15 and 24-31), so that
// the in-lane packs put the bytes of all 32 in order.
AVX2_INLINE __m256i termsPaired(__m256i uv4, int uFactor, int vFactor, int bias)
{
    const __m256i factors = _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(vFactor) << 16) |
                                                               (static_cast<unsigned>(uFactor) & 0xFFFFu)));
    return _mm256_add_epi32(_mm256_madd_epi16(uv4, factors), _mm256_set1_epi32(4 * bias));
}

// The upper half of each 32-bit lane in both halves.
AVX2_INLINE __m256i upperHalves(__m256i t)
{
    const __m256i pick = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,
                                          2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    return _mm256_shuffle_epi8(t, pick);
}

struct YuvChannels {
    __m256i red, green, blue;  // 16 pixels, 16-bit lanes, not yet clamped
    __m256i whole;             // in the lower halves: near a whole green
};

AVX2_INLINE YuvChannels yuvSixteenPixels(__m256i luma16, __m256i uv4)
{
    const __m256i green = termsPaired(uv4, kGreenLaneU, kGreenLaneV, kGreenLaneBias);
    YuvChannels c;
    c.red = _mm256_add_epi16(luma16, upperHalves(termsPaired(uv4, 0, kRedLaneV, kRedLaneBias)));
    c.green = _mm256_add_epi16(luma16, upperHalves(green));
    c.blue = _mm256_add_epi16(luma16, upperHalves(termsPaired(uv4, kBlueLaneU, 0, kBlueLaneBias)));
    const __m256i offWhole = _mm256_add_epi16(green, _mm256_set1_epi16(4 * kGreenLaneWholeReach));
    c.whole = _mm256_cmpeq_epi16(_mm256_min_epu16(offWhole, _mm256_set1_epi16(8 * kGreenLaneWholeReach)), offWhole);
    return c;
}

// Output byte n of 16 pixels: from red, green or blue (n % 3) of pixel n / 3.
struct InterleavePlan {
    alignas(32) signed char pick[3][3][32];  // per output chunk, per channel
};

constexpr InterleavePlan interleavePlanMake()
{
    InterleavePlan plan{};
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int channel = 0; channel < 3; ++channel)
            for (int t = 0; t < 32; ++t) {
                const int n = 16 * chunk + t % 16;
                plan.pick[chunk][channel][t] = static_cast<signed char>(n % 3 == channel ? n / 3 : -1);
            }
    return plan;
}

constexpr InterleavePlan interleavePlan = interleavePlanMake();

// 32 pixels from a register each of red, green and blue bytes, in order.
AVX2_INLINE void rgbStore(__m256i red, __m256i green, __m256i blue, unsigned char* out)
{
    __m256i chunk[3];
    for (int k = 0; k < 3; ++k)
        chunk[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(red, planLoad(interleavePlan.pick[k][0])),
                                                   _mm256_shuffle_epi8(green, planLoad(interleavePlan.pick[k][1]))),
                                   _mm256_shuffle_epi8(blue, planLoad(interleavePlan.pick[k][2])));
    // Each chunk holds its 16 bytes of pixels 0-15 and of pixels 16-31.
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}

// The 32 pixels of registers A and B (see above); returns whether a
// group's green is left to the portable code.
AVX2_INLINE bool yuvThirtyTwoPixels(__m256i lumaA, __m256i uv4A, __m256i lumaB, __m256i uv4B,
                                         unsigned char* out)
{
    const YuvChannels a = yuvSixteenPixels(lumaA, uv4A);
    const YuvChannels b = yuvSixteenPixels(lumaB, uv4B);
    rgbStore(_mm256_packus_epi16(a.red, b.red), _mm256_packus_epi16(a.green, b.green),
             _mm256_packus_epi16(a.blue, b.blue), out);
    return (_mm256_movemask_epi8(_mm256_or_si256(a.whole, b.whole)) & 0x33333333) != 0;
}

// 32 bytes: 16 from `p` in the low lane, 16 from `p + 32` in the high one.
AVX2_INLINE __m256i splitLoad(const unsigned char* p)
{
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 32), reinterpret_cast<const __m128i*>(p));
}

// The U and V of YUYV's groups Y0 U Y1 V, the high bytes of 16-bit lanes,
// times four.
AVX2_INLINE __m256i yuyvChroma4(__m256i groups)
{
    return _mm256_slli_epi16(_mm256_srli_epi16(groups, 8), 2);
}

// YUYV's lumas are the low bytes.
AVX2_CODE std::size_t yuvBlocksAvx2(const unsigned char* luma, const unsigned char* chroma, std::size_t groups,
                                    unsigned char* dst)
{
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    std::size_t k = 0;
    for (; k + 16 <= groups; k += 16) {
        const unsigned char* y = luma + 4 * k;
        const unsigned char* c = chroma + 4 * k;
        if (yuvThirtyTwoPixels(_mm256_and_si256(splitLoad(y), lowBytes), yuyvChroma4(splitLoad(c)),
                               _mm256_and_si256(splitLoad(y + 16), lowBytes), yuyvChroma4(splitLoad(c + 16)),
                               dst + 6 * k))
            yuvGroupsPortable(luma, chroma, k, 16, dst);
    }
    return k;
}

// UYVY's groups U Y0 V Y1: the other way round.
AVX2_CODE std::size_t uyvyBlocksAvx2(const unsigned char* src, std::size_t groups, unsigned char* dst)
{
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    std::size_t k = 0;
    for (; k + 16 <= groups; k += 16) {
        const unsigned char* in = src + 4 * k;
        const __m256i a = splitLoad(in), b = splitLoad(in + 16);
        if (yuvThirtyTwoPixels(_mm256_srli_epi16(a, 8), _mm256_slli_epi16(_mm256_and_si256(a, lowBytes), 2),
                               _mm256_srli_epi16(b, 8), _mm256_slli_epi16(_mm256_and_si256(b, lowBytes), 2),
                               dst + 6 * k))
            uyvyGroupsPortable(src, k, 16, dst);
    }
    return k;
}

// 4:2:0 rows: 32 lumas and 16 U V pairs (NV12's as they lie, YU12's from
// its two planes), whose in-lane unpacks give registers A and B at once.
AVX2_CODE std::size_t yuv420BlocksAvx2(const unsigned char* luma, const unsigned char* u, const unsigned char* v,
                                       std::size_t step, std::size_t pairs, unsigned char* dst)
{
    const __m256i zero = _mm256_setzero_si256();
    std::size_t k = 0;
    for (; k + 16 <= pairs; k += 16) {
        __m256i uv;
        if (step == 2) {
            uv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + 2 * k));
        } else {
            const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + k));
            const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k));
            uv = _mm256_set_m128i(_mm_unpackhi_epi8(us, vs), _mm_unpacklo_epi8(us, vs));
        }
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + 2 * k));
        if (yuvThirtyTwoPixels(_mm256_unpacklo_epi8(y, zero), _mm256_slli_epi16(_mm256_unpacklo_epi8(uv, zero), 2),
                               _mm256_unpackhi_epi8(y, zero), _mm256_slli_epi16(_mm256_unpackhi_epi8(uv, zero), 2),
                               dst + 6 * k))
            yuv420PairsPortable(luma, u, v, step, k, 16, dst);
    }
    return k;
}

}  // namespace

void RGB565toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    alignedRunConvert(width, height, src, dst, 2, 32, RGB565toRGB888Portable, rgb565BlocksAvx2);
}

void YUV422toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yuvImageConvert(width, height, src, dst, yuvBlocksAvx2);
}

void GREYtoRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    alignedRunConvert(width, height, src, dst, 1, 32, GREYtoRGB888Portable, greyBlocksAvx2);
}

void BGR24toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    alignedRunConvert(width, height, src, dst, 3, 16, BGR24toRGB888Portable, bgr24BlocksAvx2);
}

void UYVYtoRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    uyvyImageConvert(width, height, src, dst, uyvyBlocksAvx2);
}

void NV12toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    nv12ImageConvert(width, height, src, dst, yuv420BlocksAvx2);
}

void YUV420toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yu12ImageConvert(width, height, src, dst, yuv420BlocksAvx2);
}

#endif
