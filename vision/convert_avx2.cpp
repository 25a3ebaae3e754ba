// The conversions with AVX2, chosen at start-up on processors that have it.
// The arithmetic is the portable version's, lane by lane: the same double
// operations in the same order, truncation, then a clamp that the saturating
// packs do. The target excludes FMA, so nothing can be fused.
#include "vision/convert_kernels.h"

#if defined(CIRCLE_STEER_HAVE_AVX2_KERNELS)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vision/convert_pixel.h"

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

// Four 4:2:2 groups (eight pixels, 24 bytes out), four doubles to a
// register: the Y bytes of group g at 4g and 4g + 2 of `lumaBytes`, its U and
// V at 4g + 1 and 4g + 3 of `chromaBytes`, as YUYV has them.
__attribute__((target("avx2"), always_inline)) inline void yuvFourGroups(__m128i lumaBytes, __m128i chromaBytes,
                                                                         unsigned char* out)
{
    // Bytes of four groups Y0 U Y1 V, each picked into a 32-bit lane.
    const __m128i pickY0 = _mm_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
    const __m128i pickU = _mm_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
    const __m128i pickY1 = _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
    const __m128i pickV = _mm_setr_epi8(3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1);
    // From "a" = R0 G0 B0 R1 and "b" = G1 B1 (four bytes each, one per
    // group) to the 24 output bytes of the four groups.
    const __m128i aFirst = _mm_setr_epi8(0, 4, 8, 12, -1, -1, 1, 5, 9, 13, -1, -1, 2, 6, 10, 14);
    const __m128i bFirst = _mm_setr_epi8(-1, -1, -1, -1, 0, 4, -1, -1, -1, -1, 1, 5, -1, -1, -1, -1);
    const __m128i aLast = _mm_setr_epi8(-1, -1, 3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bLast = _mm_setr_epi8(2, 6, -1, -1, -1, -1, 3, 7, -1, -1, -1, -1, -1, -1, -1, -1);

    const __m256d offset = _mm256_set1_pd(128.0);
    const __m256d redV = _mm256_set1_pd(1.402);
    const __m256d greenU = _mm256_set1_pd(-0.344);
    const __m256d greenV = _mm256_set1_pd(-0.714);
    const __m256d blueU = _mm256_set1_pd(1.772);

    {
        const __m256d y0 = _mm256_cvtepi32_pd(_mm_shuffle_epi8(lumaBytes, pickY0));
        const __m256d y1 = _mm256_cvtepi32_pd(_mm_shuffle_epi8(lumaBytes, pickY1));
        const __m256d cb = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(chromaBytes, pickU)), offset);
        const __m256d cr = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(chromaBytes, pickV)), offset);

        const __m256d red = _mm256_mul_pd(cr, redV);
        const __m256d gu = _mm256_mul_pd(cb, greenU);
        const __m256d gv = _mm256_mul_pd(cr, greenV);
        const __m256d blue = _mm256_mul_pd(cb, blueU);

        const __m128i r0 = _mm256_cvttpd_epi32(_mm256_add_pd(y0, red));
        const __m128i g0 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(y0, gu), gv));
        const __m128i b0 = _mm256_cvttpd_epi32(_mm256_add_pd(y0, blue));
        const __m128i r1 = _mm256_cvttpd_epi32(_mm256_add_pd(y1, red));
        const __m128i g1 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(y1, gu), gv));
        const __m128i b1 = _mm256_cvttpd_epi32(_mm256_add_pd(y1, blue));

        // Every value lies within -400..700: the signed pack keeps it,
        // the unsigned pack clamps it to 0..255.
        const __m128i a = _mm_packus_epi16(_mm_packs_epi32(r0, g0), _mm_packs_epi32(b0, r1));
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(g1, b1), _mm_setzero_si128());

        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_shuffle_epi8(a, aFirst), _mm_shuffle_epi8(b, bFirst)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                         _mm_or_si128(_mm_shuffle_epi8(a, aLast), _mm_shuffle_epi8(b, bLast)));
    }
}

__attribute__((target("avx2")))
std::size_t yuvBlocksAvx2(const unsigned char* luma, const unsigned char* chroma, std::size_t groups,
                          unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 4 <= groups; k += 4)
        yuvFourGroups(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 4 * k)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + 4 * k)), dst + 6 * k);
    return k;
}

// UYVY's groups with their byte pairs swapped are YUYV's.
__attribute__((target("avx2")))
std::size_t uyvyBlocksAvx2(const unsigned char* src, std::size_t groups, unsigned char* dst)
{
    const __m128i pairSwap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::size_t k = 0;
    for (; k + 4 <= groups; k += 4) {
        const __m128i yuyv =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k)), pairSwap);
        yuvFourGroups(yuyv, yuyv, dst + 6 * k);
    }
    return k;
}

__attribute__((target("avx2"), always_inline)) inline __m128i fourBytesLoad(const unsigned char* p)
{
    int word;
    std::memcpy(&word, p, sizeof word);
    return _mm_cvtsi32_si128(word);
}

// Four pairs of a 4:2:0 row at a time, their eight lumas interleaved with
// the U V pairs (NV12's as they lie, YU12's from its two planes) into YUYV's
// order.
__attribute__((target("avx2")))
std::size_t yuv420BlocksAvx2(const unsigned char* luma, const unsigned char* u, const unsigned char* v,
                             std::size_t step, std::size_t pairs, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 4 <= pairs; k += 4) {
        const __m128i lumaBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + 2 * k));
        const __m128i chroma = step == 2 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 2 * k))
                                         : _mm_unpacklo_epi8(fourBytesLoad(u + k), fourBytesLoad(v + k));
        const __m128i yuyv = _mm_unpacklo_epi8(lumaBytes, chroma);
        yuvFourGroups(yuyv, yuyv, dst + 6 * k);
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
