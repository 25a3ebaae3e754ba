#include "vision/convert.h"

#include <cstddef>

#include "vision/convert_kernels.h"
#include "vision/convert_pixel.h"

using namespace convert_pixel;

// Source and destination never overlap (__restrict): without that promise
// every byte stored could change the next byte read, and no loop here could
// be vectorised.

void RGB565toRGB888Portable(int width, int height, const unsigned char* __restrict src,
                            unsigned char* __restrict dst)
{
    if (width <= 0 || height <= 0)
        return;
    // Rows have no gap on either side, so the image is one run of pixels.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t k = 0; k < pixels; ++k)
        rgb565PixelWrite(src[2 * k], src[2 * k + 1], dst + 3 * k);
}

// The read positions run on from row to row, but the column parity that moves
// the chroma on restarts with every row: after a row of odd width the chroma
// has moved on by width / 2 groups while the luma has moved on by width
// pixels, so the chroma falls one pixel further behind with each such row.
void YUV422toRGB888Portable(int width, int height, const unsigned char* __restrict src,
                            unsigned char* __restrict dst)
{
    if (width <= 0 || height <= 0)
        return;
    const int pairs = width / 2;
    const unsigned char* srcEnd = src + 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const unsigned char* luma = src;
    const unsigned char* chroma = src;
    for (int row = 0; row < height; ++row) {
        yuvRowFinish(luma, chroma, 0, width, dst, srcEnd);
        luma += 2 * static_cast<std::ptrdiff_t>(width);
        chroma += 4 * static_cast<std::ptrdiff_t>(pairs);
        dst += 3 * static_cast<std::ptrdiff_t>(width);
    }
}

const std::vector<ConversionKernels>& conversionKernelsAll()
{
    static const std::vector<ConversionKernels> all = {
        {"portable", true, RGB565toRGB888Portable, YUV422toRGB888Portable, GREYtoRGB888Portable},
#if defined(CIRCLE_STEER_HAVE_AVX2_KERNELS)
        // A byte copied three times: the compiler's own SSE code is as fast
        // as the memory, so the AVX2 set keeps the portable one.
        {"avx2", avx2Runnable(), RGB565toRGB888Avx2, YUV422toRGB888Avx2, GREYtoRGB888Portable},
#endif
#if defined(CIRCLE_STEER_HAVE_NEON_KERNELS)
        {"neon", neonRunnable(), RGB565toRGB888Neon, YUV422toRGB888Neon, GREYtoRGB888Neon},
#endif
    };
    return all;
}

const ConversionKernels& conversionKernelsActive()
{
    static const ConversionKernels& active = [] () -> const ConversionKernels& {
        const auto& all = conversionKernelsAll();
        for (auto k = all.size(); k-- > 1;)
            if (all[k].runnable)
                return all[k];
        return all.front();
    }();
    return active;
}

void RGB565toRGB888(int width, int height, const unsigned char* src, unsigned char* dst)
{
    conversionKernelsActive().rgb565(width, height, src, dst);
}

void YUV422toRGB888(int width, int height, const unsigned char* src, unsigned char* dst)
{
    conversionKernelsActive().yuv422(width, height, src, dst);
}

void GREYtoRGB888(int width, int height, const unsigned char* src, unsigned char* dst)
{
    conversionKernelsActive().grey(width, height, src, dst);
}

void GREYtoRGB888Portable(int width, int height, const unsigned char* __restrict src,
                          unsigned char* __restrict dst)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t k = 0; k < pixels; ++k) {
        dst[3 * k] = src[k];
        dst[3 * k + 1] = src[k];
        dst[3 * k + 2] = src[k];
    }
}
