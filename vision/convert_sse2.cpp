// The conversions with SSE2, the x86-64 baseline: what every x86-64
// processor runs when it has neither AVX2 nor AVX-512. SSE2 has no byte
// shuffle, so the three-byte pixels are built from four-byte ones with
// shifts and masks and stored 8 bytes at a time, 6 apart. The YUV arithmetic
// is convert_pixel.h's, in 16-bit lanes.
#include "vision/convert_kernels.h"

#if defined(CIRCLE_STEER_HAVE_SSE2_KERNELS)

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "vision/convert_pixel.h"

#define SSE2_CODE __attribute__((target("sse2")))
// Helpers of the kernels, inlined at any optimisation level: a call would pass
// every register through the stack.
#define SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline

using namespace convert_pixel;

namespace {

// Four pixels R G B 0, one to a 32-bit lane, with each 64-bit half's gap
// closed: its two pixels' six bytes at its bottom, two zero bytes above.
SSE2_INLINE __m128i pairsClose(__m128i rgb0)
{
    const __m128i firstPixel = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i secondPixel = _mm_set1_epi64x(0x0000FFFFFF000000);
    return _mm_or_si128(_mm_and_si128(rgb0, firstPixel), _mm_and_si128(_mm_srli_epi64(rgb0, 8), secondPixel));
}

// The two halves of closed pairs, 8 bytes each at 6 bytes apart: each store
// writes two bytes past its pixels, which the next store writes over.
SSE2_INLINE void pairsStore(__m128i pairs, unsigned char* out)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pairs);
    // (movhps: unlike _mm_storeh_pd's, its store takes any alignment.)
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + 6), _mm_castsi128_ps(pairs));
}

// Sixteen pixels from their 16-bit words red | green << 8 and blue (two
// registers of eight each) to 48 bytes at `out`, and two bytes past them
// that the pixel after them must write over: a block loop leaves the last
// pixel of its run to the code after it.
SSE2_INLINE void wordsStore(__m128i rgLow, __m128i bLow, __m128i rgHigh, __m128i bHigh, unsigned char* out)
{
    pairsStore(pairsClose(_mm_unpacklo_epi16(rgLow, bLow)), out);
    pairsStore(pairsClose(_mm_unpackhi_epi16(rgLow, bLow)), out + 12);
    pairsStore(pairsClose(_mm_unpacklo_epi16(rgHigh, bHigh)), out + 24);
    pairsStore(pairsClose(_mm_unpackhi_epi16(rgHigh, bHigh)), out + 36);
}

// Sixteen pixels from a register each of red, green and blue bytes.
SSE2_INLINE void bytesStore(__m128i red, __m128i green, __m128i blue, unsigned char* out)
{
    const __m128i zero = _mm_setzero_si128();
    wordsStore(_mm_unpacklo_epi8(red, green), _mm_unpacklo_epi8(blue, zero), _mm_unpackhi_epi8(red, green),
               _mm_unpackhi_epi8(blue, zero), out);
}

// ---- YUV: the chroma terms of eight groups (or blocks), 16-bit lanes.
struct Terms {
    __m128i red, green, blue;
    __m128i whole;  // all ones where green is a whole number other than 0
};

SSE2_INLINE Terms termsOf(__m128i u, __m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i denominator = _mm_set1_epi16(kDenominator);
    const __m128i cb = _mm_sub_epi16(u, _mm_set1_epi16(128));
    const __m128i cr = _mm_sub_epi16(v, _mm_set1_epi16(128));
    Terms t;
    t.red = _mm_add_epi16(cr, _mm_mulhi_epi16(cr, _mm_set1_epi16(kRedFraction)));
    t.blue = _mm_add_epi16(_mm_add_epi16(cb, cb), _mm_mulhi_epi16(cb, _mm_set1_epi16(kBlueFraction)));
    const __m128i estimate = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(cb, _mm_set1_epi16(kGreenEstimateU)),
                                                          _mm_mullo_epi16(cr, _mm_set1_epi16(kGreenEstimateV))),
                                            kGreenEstimateShift);
    const __m128i numerator = _mm_add_epi16(_mm_mullo_epi16(cb, _mm_set1_epi16(kGreenU)),
                                            _mm_mullo_epi16(cr, _mm_set1_epi16(kGreenV)));
    const __m128i rest = _mm_sub_epi16(numerator, _mm_mullo_epi16(estimate, denominator));
    const __m128i below = _mm_cmpgt_epi16(zero, rest);                                   // estimate one high
    const __m128i above = _mm_cmpgt_epi16(rest, _mm_set1_epi16(kDenominator - 1));     // estimate one low
    t.green = _mm_sub_epi16(_mm_add_epi16(estimate, below), above);
    const __m128i restLeft =
        _mm_sub_epi16(_mm_add_epi16(rest, _mm_and_si128(below, denominator)), _mm_and_si128(above, denominator));
    t.whole = _mm_andnot_si128(_mm_cmpeq_epi16(numerator, zero), _mm_cmpeq_epi16(restLeft, zero));
    return t;
}

// Sixteen pixels: their lumas in 16-bit lanes (pixels 0-7, 8-15) and the
// terms of their eight groups, each group's for two neighbouring pixels.
// Returns whether a group's green is left to the doubles.
SSE2_INLINE bool yuvSixteenPixels(__m128i lumaLow, __m128i lumaHigh, const Terms& t, unsigned char* out)
{
    const auto channel = [&](__m128i term) {
        return _mm_packus_epi16(_mm_add_epi16(lumaLow, _mm_unpacklo_epi16(term, term)),
                                _mm_add_epi16(lumaHigh, _mm_unpackhi_epi16(term, term)));
    };
    bytesStore(channel(t.red), channel(t.green), channel(t.blue), out);
    return _mm_movemask_epi8(t.whole) != 0;
}

// The U (byte 1) and V (byte 3) of eight YUYV groups, or the U (byte 0) and
// V (byte 2) of UYVY's, as 16-bit lanes.
SSE2_INLINE __m128i groupByte(__m128i first, __m128i second, int byte)
{
    const auto pick = [byte](__m128i g) { return _mm_srli_epi32(_mm_slli_epi32(g, 24 - 8 * byte), 24); };
    return _mm_packs_epi32(pick(first), pick(second));
}

SSE2_CODE std::size_t yuvBlocksSse2(const unsigned char* luma, const unsigned char* chroma, std::size_t groups,
                                    unsigned char* dst)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    std::size_t k = 0;
    for (; k + 8 < groups; k += 8) {
        const __m128i* y = reinterpret_cast<const __m128i*>(luma + 4 * k);
        const __m128i* c = reinterpret_cast<const __m128i*>(chroma + 4 * k);
        const __m128i c0 = _mm_loadu_si128(c), c1 = _mm_loadu_si128(c + 1);
        const Terms t = termsOf(groupByte(c0, c1, 1), groupByte(c0, c1, 3));
        if (yuvSixteenPixels(_mm_and_si128(_mm_loadu_si128(y), lowBytes),
                             _mm_and_si128(_mm_loadu_si128(y + 1), lowBytes), t, dst + 6 * k))
            yuvGroupsPortable(luma, chroma, k, 8, dst);
    }
    return k;
}

SSE2_CODE std::size_t uyvyBlocksSse2(const unsigned char* src, std::size_t groups, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 8 < groups; k += 8) {
        const __m128i* in = reinterpret_cast<const __m128i*>(src + 4 * k);
        const __m128i g0 = _mm_loadu_si128(in), g1 = _mm_loadu_si128(in + 1);
        const Terms t = termsOf(groupByte(g0, g1, 0), groupByte(g0, g1, 2));
        if (yuvSixteenPixels(_mm_srli_epi16(g0, 8), _mm_srli_epi16(g1, 8), t, dst + 6 * k))
            uyvyGroupsPortable(src, k, 8, dst);
    }
    return k;
}

SSE2_CODE std::size_t yuv420BlocksSse2(const unsigned char* luma, const unsigned char* u, const unsigned char* v,
                                       std::size_t step, std::size_t pairs, unsigned char* dst)
{
    const __m128i zero = _mm_setzero_si128();
    std::size_t k = 0;
    for (; k + 8 < pairs; k += 8) {
        Terms t;
        if (step == 2) {
            const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 2 * k));
            t = termsOf(_mm_and_si128(uv, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(uv, 8));
        } else {
            t = termsOf(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + k)), zero),
                        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k)), zero));
        }
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * k));
        if (yuvSixteenPixels(_mm_unpacklo_epi8(y, zero), _mm_unpackhi_epi8(y, zero), t, dst + 6 * k))
            yuv420PairsPortable(luma, u, v, step, k, 8, dst);
    }
    return k;
}

// ---- 16-bit RGB 5:6:5, 16 pixels at a time. A pixel's 16-bit lane holds
// b0 | b1 << 8; red | green << 8 and blue come out of it with shifts:
// red is b0's top five bits in place, green b0's low three bits (lane bits
// 0-2) on top of b1's top three (lane bits 13-15), blue b1's low five bits.
SSE2_INLINE void rgb565Words(__m128i w, __m128i& rg, __m128i& b)
{
    // (The shift by 13 leaves only the three bits it moves.)
    rg = _mm_or_si128(_mm_or_si128(_mm_and_si128(w, _mm_set1_epi16(0x00F8)), _mm_slli_epi16(w, 13)),
                      _mm_and_si128(_mm_srli_epi16(w, 3), _mm_set1_epi16(0x1C00)));
    b = _mm_and_si128(_mm_srli_epi16(w, 5), _mm_set1_epi16(0x00F8));
}

// Four 5:6:5 pixels R G B 0 with each 64-bit half's pair closed as
// pairsClose does, by the fourth bytes being 0: the first pixel times 256,
// which the multiply adds to it as times 255, then the half down a byte.
SSE2_INLINE void rgb565PairsStore(__m128i rgb0, unsigned char* out)
{
    const __m128i firstUp = _mm_add_epi64(rgb0, _mm_mul_epu32(rgb0, _mm_set1_epi32(255)));
    pairsStore(_mm_srli_epi64(firstUp, 8), out);
}

SSE2_CODE std::size_t rgb565BlocksSse2(const unsigned char* src, std::size_t pixels, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 16 < pixels; k += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(src + 2 * k);
        __m128i rgLow, bLow, rgHigh, bHigh;
        rgb565Words(_mm_loadu_si128(in), rgLow, bLow);
        rgb565Words(_mm_loadu_si128(in + 1), rgHigh, bHigh);
        unsigned char* out = dst + 3 * k;
        rgb565PairsStore(_mm_unpacklo_epi16(rgLow, bLow), out);
        rgb565PairsStore(_mm_unpackhi_epi16(rgLow, bLow), out + 12);
        rgb565PairsStore(_mm_unpacklo_epi16(rgHigh, bHigh), out + 24);
        rgb565PairsStore(_mm_unpackhi_epi16(rgHigh, bHigh), out + 36);
    }
    return k;
}

// Grey: a pair of pixels' grey bytes as a | b << 24 in a 32-bit lane, times
// 0x010101, is the pair's six bytes in the 64-bit product, two zero bytes
// above them: the multiply does the copying and the spacing at once.
SSE2_INLINE void greyEightStore(__m128i words, unsigned char* out)
{
    const __m128i spread = _mm_mullo_epi16(words, _mm_set1_epi32(0x01000001));  // odd pixels up a byte
    const __m128i copies = _mm_set1_epi32(0x010101);
    const __m128i evenPairs = _mm_mul_epu32(spread, copies);                       // pixels 0-1 and 4-5
    const __m128i oddPairs = _mm_mul_epu32(_mm_srli_epi64(spread, 32), copies);   // pixels 2-3 and 6-7
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), evenPairs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), oddPairs);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + 12), _mm_castsi128_ps(evenPairs));
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + 18), _mm_castsi128_ps(oddPairs));
}

SSE2_CODE std::size_t greyBlocksSse2(const unsigned char* src, std::size_t pixels, unsigned char* dst)
{
    const __m128i zero = _mm_setzero_si128();
    std::size_t k = 0;
    for (; k + 16 < pixels; k += 16) {
        const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        greyEightStore(_mm_unpacklo_epi8(grey, zero), dst + 3 * k);
        greyEightStore(_mm_unpackhi_epi8(grey, zero), dst + 3 * k + 24);
    }
    return k;
}

// ---- 24-bit BGR, 16 pixels (48 bytes, three 16-byte chunks) at a time:
// output byte n is input byte n + 2, n or n - 2 as n % 3 is 0, 1 or 2, so
// each chunk is three loads two bytes apart, each masked to its bytes. The
// loads stay inside the block: the first chunk's bytes n - 2 come from a
// shift of its own load, the last one's n + 2 too.
struct BgrMasks {
    alignas(16) unsigned char from[3][3][16];  // per chunk: bytes from n + 2, n, n - 2
};

constexpr BgrMasks bgrMasksMake()
{
    BgrMasks m{};
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int t = 0; t < 16; ++t)
            m.from[chunk][(16 * chunk + t) % 3][t] = 0xFF;
    return m;
}

constexpr BgrMasks bgrMasks = bgrMasksMake();

SSE2_INLINE __m128i bgrChunk(__m128i plus2, __m128i same, __m128i minus2, int chunk)
{
    const auto mask = [chunk](int from) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(bgrMasks.from[chunk][from]));
    };
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(plus2, mask(0)), _mm_and_si128(same, mask(1))),
                        _mm_and_si128(minus2, mask(2)));
}

SSE2_CODE std::size_t bgr24BlocksSse2(const unsigned char* src, std::size_t pixels, unsigned char* dst)
{
    std::size_t k = 0;
    for (; k + 16 <= pixels; k += 16) {
        const unsigned char* in = src + 3 * k;
        const auto load = [in](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)); };
        const __m128i first = load(0), last = load(32);
        __m128i* out = reinterpret_cast<__m128i*>(dst + 3 * k);
        _mm_storeu_si128(out, bgrChunk(load(2), first, _mm_slli_si128(first, 2), 0));
        _mm_storeu_si128(out + 1, bgrChunk(load(18), load(16), load(14), 1));
        _mm_storeu_si128(out + 2, bgrChunk(_mm_srli_si128(last, 2), last, load(30), 2));
    }
    return k;
}

}  // namespace

void RGB565toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    alignedRunConvert(width, height, src, dst, 2, 16, RGB565toRGB888Portable, rgb565BlocksSse2);
}

void YUV422toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yuvImageConvert(width, height, src, dst, yuvBlocksSse2);
}

void GREYtoRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    alignedRunConvert(width, height, src, dst, 1, 16, GREYtoRGB888Portable, greyBlocksSse2);
}

void BGR24toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    alignedRunConvert(width, height, src, dst, 3, 16, BGR24toRGB888Portable, bgr24BlocksSse2);
}

void UYVYtoRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    uyvyImageConvert(width, height, src, dst, uyvyBlocksSse2);
}

void NV12toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    nv12ImageConvert(width, height, src, dst, yuv420BlocksSse2);
}

void YUV420toRGB888Sse2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yu12ImageConvert(width, height, src, dst, yuv420BlocksSse2);
}

#endif
