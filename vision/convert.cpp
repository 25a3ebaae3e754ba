#include "vision/convert.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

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

void yuvGroupsPortable(const unsigned char* __restrict luma, const unsigned char* __restrict chroma,
                       std::size_t first, std::size_t count, unsigned char* __restrict dst)
{
    for (std::size_t k = first; k < first + count; ++k) {
        const ChromaTerms c = chromaTerms(chroma[4 * k + 1], chroma[4 * k + 3]);
        yuvPixelWrite(luma[4 * k], c, dst + 6 * k);
        yuvPixelWrite(luma[4 * k + 2], c, dst + 6 * k + 3);
    }
}

void uyvyGroupsPortable(const unsigned char* __restrict src, std::size_t first, std::size_t count,
                        unsigned char* __restrict dst)
{
    for (std::size_t k = first; k < first + count; ++k) {
        const ChromaTerms c = chromaTerms(src[4 * k], src[4 * k + 2]);
        yuvPixelWrite(src[4 * k + 1], c, dst + 6 * k);
        yuvPixelWrite(src[4 * k + 3], c, dst + 6 * k + 3);
    }
}

void yuv420PairsPortable(const unsigned char* __restrict luma, const unsigned char* __restrict u,
                         const unsigned char* __restrict v, std::size_t step, std::size_t first, std::size_t count,
                         unsigned char* __restrict dst)
{
    for (std::size_t k = first; k < first + count; ++k) {
        const ChromaTerms c = chromaTerms(u[k * step], v[k * step]);
        yuvPixelWrite(luma[2 * k], c, dst + 6 * k);
        yuvPixelWrite(luma[2 * k + 1], c, dst + 6 * k + 3);
    }
}

namespace {

// One run of 4:2:2 groups, the wide kernel's blocks first, then the groups
// it left, and with `oddPixel` the pixel after the last whole group. That
// pixel reads the next group's U and V; in a frame of a single row the group
// is cut short: its V byte would lie past the end of the frame (`srcEnd`),
// and the pixel takes the neutral 128 instead.
void yuvRunConvert(const unsigned char* __restrict luma, const unsigned char* __restrict chroma,
                   std::size_t groups, bool oddPixel, unsigned char* __restrict dst,
                   const unsigned char* srcEnd, YuvBlocksFunction blocks)
{
    const std::size_t wide = blocks != nullptr ? blocks(luma, chroma, groups, dst) : 0;
    yuvGroupsPortable(luma, chroma, wide, groups - wide, dst);
    if (oddPixel) {
        const unsigned char* group = chroma + 4 * groups;
        const unsigned char v = srcEnd - group > 3 ? group[3] : 128;
        yuvPixelWrite(luma[4 * groups], chromaTerms(group[1], v), dst + 6 * groups);
    }
}

// The number of pixels, at most `pixels`, to convert one by one before the
// output (three bytes a pixel) reaches an `alignment`-byte boundary, so that
// no store of a wide loop straddles two cache lines. Three is prime to every
// power of two, so fewer than `alignment` pixels always get there.
std::size_t pixelsBeforeAligned(const unsigned char* dst, std::size_t alignment, std::size_t pixels)
{
    std::size_t k = 0;
    while (k < pixels && reinterpret_cast<std::uintptr_t>(dst + 3 * k) % alignment != 0)
        ++k;
    return k;
}

}  // namespace

// The read positions run on from row to row, but the column parity that moves
// the chroma on restarts with every row: after a row of odd width the chroma
// has moved on by width / 2 groups while the luma has moved on by width
// pixels, so the chroma falls one pixel further behind with each such row.
// With an even width the two never part, and the image is one run.
void yuvImageConvert(int width, int height, const unsigned char* src, unsigned char* dst, YuvBlocksFunction blocks)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t columns = static_cast<std::size_t>(width);
    const std::size_t rows = static_cast<std::size_t>(height);
    const unsigned char* srcEnd = src + 2 * columns * rows;
    if (columns % 2 == 0) {
        yuvRunConvert(src, src, columns / 2 * rows, false, dst, srcEnd, blocks);
        return;
    }
    const unsigned char* luma = src;
    const unsigned char* chroma = src;
    for (std::size_t row = 0; row < rows; ++row) {
        yuvRunConvert(luma, chroma, columns / 2, true, dst, srcEnd, blocks);
        luma += 2 * columns;
        chroma += 4 * (columns / 2);
        dst += 3 * columns;
    }
}

void alignedRunConvert(int width, int height, const unsigned char* src, unsigned char* dst, std::size_t srcBytes,
                       std::size_t alignment, ConversionFunction portable, PixelBlocksFunction blocks)
{
    if (width <= 0 || height <= 0)
        return;
    // Rows have no gap on either side, so the image is one run of pixels.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::size_t k = pixelsBeforeAligned(dst, alignment, pixels);
    portable(static_cast<int>(k), 1, src, dst);
    k += blocks(src + srcBytes * k, pixels - k, dst + 3 * k);
    portable(static_cast<int>(pixels - k), 1, src + srcBytes * k, dst + 3 * k);
}

void YUV422toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yuvImageConvert(width, height, src, dst, nullptr);
}

unsigned processorFeatures()
{
    unsigned features = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // The builtin takes only a literal.
    features |= __builtin_cpu_supports("sse2") ? kFeatureSse2 : 0u;
    features |= __builtin_cpu_supports("avx2") ? kFeatureAvx2 : 0u;
    features |= __builtin_cpu_supports("avx512f") ? kFeatureAvx512F : 0u;
    features |= __builtin_cpu_supports("avx512bw") ? kFeatureAvx512BW : 0u;
    features |= __builtin_cpu_supports("avx512vbmi") ? kFeatureAvx512Vbmi : 0u;
#endif
#if defined(__arm__)
    if ((getauxval(AT_HWCAP) & HWCAP_NEON) != 0)
        features |= kFeatureNeon;
#endif
    return features;
}

namespace {

// The AVX-512 set permutes bytes across a whole register (VBMI) besides the
// foundation and the byte and word instructions.
constexpr unsigned kAvx2Needs = kFeatureAvx2;
constexpr unsigned kAvx512Needs = kFeatureAvx512F | kFeatureAvx512BW | kFeatureAvx512Vbmi;

bool featuresHave(unsigned features, unsigned needs)
{
    return (features & needs) == needs;
}

bool fits(unsigned needs)
{
    return featuresHave(processorFeatures(), needs);
}

}  // namespace

const std::vector<ConversionKernels>& conversionKernelsAll()
{
    // 24-bit RGB is a copy in every set: memcpy is as fast as the machine.
    static const std::vector<ConversionKernels> all = {
        {"portable", 0, true, RGB565toRGB888Portable, YUV422toRGB888Portable, GREYtoRGB888Portable,
         RGB24toRGB888Portable, BGR24toRGB888Portable, UYVYtoRGB888Portable, NV12toRGB888Portable,
         YUV420toRGB888Portable},
#if defined(CIRCLE_STEER_HAVE_SSE2_KERNELS)
        {"sse2", kFeatureSse2, fits(kFeatureSse2), RGB565toRGB888Sse2, YUV422toRGB888Sse2, GREYtoRGB888Sse2,
         RGB24toRGB888Portable, BGR24toRGB888Sse2, UYVYtoRGB888Sse2, NV12toRGB888Sse2, YUV420toRGB888Sse2},
#endif
#if defined(CIRCLE_STEER_HAVE_AVX2_KERNELS)
        {"avx2", kAvx2Needs, fits(kAvx2Needs), RGB565toRGB888Avx2, YUV422toRGB888Avx2, GREYtoRGB888Avx2,
         RGB24toRGB888Portable, BGR24toRGB888Avx2, UYVYtoRGB888Avx2, NV12toRGB888Avx2, YUV420toRGB888Avx2},
#endif
#if defined(CIRCLE_STEER_HAVE_AVX512_KERNELS)
        {"avx512", kAvx512Needs, fits(kAvx512Needs), RGB565toRGB888Avx512, YUV422toRGB888Avx512, GREYtoRGB888Avx512,
         RGB24toRGB888Portable, BGR24toRGB888Avx512, UYVYtoRGB888Avx512, NV12toRGB888Avx512, YUV420toRGB888Avx512},
#endif
#if defined(CIRCLE_STEER_HAVE_NEON_KERNELS)
        {"neon", kFeatureNeon, fits(kFeatureNeon), RGB565toRGB888Neon, YUV422toRGB888Neon, GREYtoRGB888Neon,
         RGB24toRGB888Portable, BGR24toRGB888Neon, UYVYtoRGB888Neon, NV12toRGB888Neon, YUV420toRGB888Neon},
#endif
    };
    return all;
}

const ConversionKernels& conversionKernelsFor(unsigned features)
{
    const auto& all = conversionKernelsAll();
    for (auto k = all.size(); k-- > 1;)
        if (featuresHave(features, all[k].needs))
            return all[k];
    return all.front();
}

const ConversionKernels& conversionKernelsActive()
{
    static const ConversionKernels& active = conversionKernelsFor(processorFeatures());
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

void RGB24toRGB888(int width, int height, const unsigned char* src, unsigned char* dst)
{
    conversionKernelsActive().rgb24(width, height, src, dst);
}

void BGR24toRGB888(int width, int height, const unsigned char* src, unsigned char* dst)
{
    conversionKernelsActive().bgr24(width, height, src, dst);
}

void UYVYtoRGB888(int width, int height, const unsigned char* src, unsigned char* dst)
{
    conversionKernelsActive().uyvy(width, height, src, dst);
}

void NV12toRGB888(int width, int height, const unsigned char* src, unsigned char* dst)
{
    conversionKernelsActive().nv12(width, height, src, dst);
}

void YUV420toRGB888(int width, int height, const unsigned char* src, unsigned char* dst)
{
    conversionKernelsActive().yuv420(width, height, src, dst);
}

// For x86-64's baseline GCC leaves this loop scalar: SSE2 has no byte shuffle
// for the three-way interleave of the stores ("permutation op not supported
// by target"), and a byte at a time takes about 15 times as long as copying
// the frame's bytes into place (640 x 480). The AVX2 and AVX-512 sets shuffle
// instead; the board build vectorises it with NEON's interleaving store.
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

void RGB24toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst)
{
    if (width <= 0 || height <= 0)
        return;
    std::memcpy(dst, src, 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

void BGR24toRGB888Portable(int width, int height, const unsigned char* __restrict src,
                           unsigned char* __restrict dst)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t k = 0; k < pixels; ++k) {
        dst[3 * k] = src[3 * k + 2];
        dst[3 * k + 1] = src[3 * k + 1];
        dst[3 * k + 2] = src[3 * k];
    }
}

// Each row of 2 x width bytes is a run of whole groups (U Y0 V Y1) and, at an
// odd width, a half group (U Y) with no V of its own.
void uyvyImageConvert(int width, int height, const unsigned char* src, unsigned char* dst, UyvyBlocksFunction blocks)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t columns = static_cast<std::size_t>(width);
    const std::size_t groups = columns / 2;
    // With an even width the rows meet without a half group between them.
    const std::size_t runs = columns % 2 == 0 ? 1 : static_cast<std::size_t>(height);
    const std::size_t runGroups = columns % 2 == 0 ? groups * static_cast<std::size_t>(height) : groups;
    for (std::size_t run = 0; run < runs; ++run, src += 2 * columns, dst += 3 * columns) {
        const unsigned char* __restrict in = src;
        unsigned char* __restrict out = dst;
        const std::size_t wide = blocks != nullptr ? blocks(in, runGroups, out) : 0;
        uyvyGroupsPortable(in, wide, runGroups - wide, out);
        if (columns % 2 != 0)
            yuvPixelWrite(in[4 * groups + 1], chromaTerms(in[4 * groups], 128), out + 6 * groups);
    }
}

void UYVYtoRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst)
{
    uyvyImageConvert(width, height, src, dst, nullptr);
}

namespace {

// One row of 4:2:0 pixels: pixel pair k shares the U at u[k x step] and the
// V at v[k x step]; a last pixel of its own at an odd width reads the next.
void yuv420RowConvert(const unsigned char* __restrict luma, const unsigned char* __restrict u,
                      const unsigned char* __restrict v, std::size_t step, std::size_t columns,
                      unsigned char* __restrict dst, Yuv420BlocksFunction blocks)
{
    const std::size_t pairs = columns / 2;
    const std::size_t wide = blocks != nullptr ? blocks(luma, u, v, step, pairs, dst) : 0;
    yuv420PairsPortable(luma, u, v, step, wide, pairs - wide, dst);
    if (columns % 2 != 0)
        yuvPixelWrite(luma[2 * pairs], chromaTerms(u[pairs * step], v[pairs * step]), dst + 6 * pairs);
}

// Both 4:2:0 layouts: rows 2m and 2m + 1 read chroma row m, whose U and V
// lie `chromaRow` bytes after the row before.
void yuv420ImageConvert(int width, int height, const unsigned char* luma, const unsigned char* u,
                        const unsigned char* v, std::size_t step, std::size_t chromaRow, unsigned char* dst,
                        Yuv420BlocksFunction blocks)
{
    const std::size_t columns = static_cast<std::size_t>(width);
    for (int row = 0; row < height; ++row) {
        const std::size_t chromaAt = static_cast<std::size_t>(row / 2) * chromaRow;
        yuv420RowConvert(luma + columns * static_cast<std::size_t>(row), u + chromaAt, v + chromaAt, step,
                         columns, dst + 3 * columns * static_cast<std::size_t>(row), blocks);
    }
}

}  // namespace

void nv12ImageConvert(int width, int height, const unsigned char* src, unsigned char* dst, Yuv420BlocksFunction blocks)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t blocksAcross = (static_cast<std::size_t>(width) + 1) / 2;
    const unsigned char* chroma = src + lumaBytes;
    yuv420ImageConvert(width, height, src, chroma, chroma + 1, 2, 2 * blocksAcross, dst, blocks);
}

void yu12ImageConvert(int width, int height, const unsigned char* src, unsigned char* dst, Yuv420BlocksFunction blocks)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t blocksAcross = (static_cast<std::size_t>(width) + 1) / 2;
    const std::size_t blocksDown = (static_cast<std::size_t>(height) + 1) / 2;
    const unsigned char* u = src + lumaBytes;
    yuv420ImageConvert(width, height, src, u, u + blocksAcross * blocksDown, 1, blocksAcross, dst, blocks);
}

void NV12toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst)
{
    nv12ImageConvert(width, height, src, dst, nullptr);
}

void YUV420toRGB888Portable(int width, int height, const unsigned char* src, unsigned char* dst)
{
    yu12ImageConvert(width, height, src, dst, nullptr);
}
