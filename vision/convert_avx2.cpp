// The conversions with AVX2, chosen at start-up on processors that have it.
// The arithmetic is the portable version's, lane by lane: the same double
// operations in the same order, truncation, then a clamp that the saturating
// packs do. The target excludes FMA, so nothing can be fused.
#include "vision/convert_kernels.h"

#if defined(CIRCLE_STEER_HAVE_AVX2_KERNELS)

#include <immintrin.h>

#include <cstddef>

#include "vision/convert_pixel.h"

using namespace convert_pixel;

bool avx2Runnable()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Sixteen 5:6:5 pixels at a time, eight in each 128-bit lane, in 16-bit
// words: the first byte b0 is the low half of its word.
__attribute__((target("avx2")))
void RGB565toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

    const __m256i byteSwap = _mm256_setr_epi8(
        1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
        1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    // From the words "red" (red in the low byte) and "greenBlue" (green low,
    // blue high) of eight pixels to their 24 output bytes, 16 and then 8.
    const __m256i redFirst = _mm256_setr_epi8(
        0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1, -1, 10,
        0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1, -1, 10);
    const __m256i greenBlueFirst = _mm256_setr_epi8(
        -1, 0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1,
        -1, 0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1);
    const __m256i redLast = _mm256_setr_epi8(
        -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i greenBlueLast = _mm256_setr_epi8(
        10, 11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1,
        10, 11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);

    std::size_t k = 0;
    for (; k + 16 <= pixels; k += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * k));
        // b0 << 8 | b1: shifted right by 3, its low byte is green.
        const __m256i swapped = _mm256_shuffle_epi8(x, byteSwap);
        const __m256i red = _mm256_and_si256(x, _mm256_set1_epi16(0x00F8));
        const __m256i greenBlue = _mm256_or_si256(
            _mm256_and_si256(_mm256_srli_epi16(swapped, 3), _mm256_set1_epi16(0x00FC)),
            _mm256_and_si256(_mm256_slli_epi16(x, 3), _mm256_set1_epi16(static_cast<short>(0xF800))));

        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(red, redFirst),
                                              _mm256_shuffle_epi8(greenBlue, greenBlueFirst));
        const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(red, redLast),
                                             _mm256_shuffle_epi8(greenBlue, greenBlueLast));

        unsigned char* out = dst + 3 * k;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(last, 1));
    }
    for (; k < pixels; ++k)
        rgb565PixelWrite(src[2 * k], src[2 * k + 1], dst + 3 * k);
}

// Four 4:2:2 groups (eight pixels) at a time, four doubles to a register.
__attribute__((target("avx2")))
void YUV422toRGB888Avx2(int width, int height, const unsigned char* src, unsigned char* dst)
{
    if (width <= 0 || height <= 0)
        return;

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

    const int pairs = width / 2;
    const unsigned char* srcEnd = src + 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const unsigned char* luma = src;
    const unsigned char* chroma = src;
    for (int row = 0; row < height; ++row) {
        int k = 0;
        for (; k + 4 <= pairs; k += 4) {
            const __m128i lumaBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 4 * k));
            const __m128i chromaBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + 4 * k));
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

            unsigned char* out = dst + 6 * k;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_or_si128(_mm_shuffle_epi8(a, aFirst), _mm_shuffle_epi8(b, bFirst)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                             _mm_or_si128(_mm_shuffle_epi8(a, aLast), _mm_shuffle_epi8(b, bLast)));
        }
        yuvRowFinish(luma, chroma, k, width, dst, srcEnd);
        luma += 2 * static_cast<std::ptrdiff_t>(width);
        chroma += 4 * static_cast<std::ptrdiff_t>(pairs);
        dst += 3 * static_cast<std::ptrdiff_t>(width);
    }
}

#endif
