// The program's conversion entry points run the kernels of the set it
// picked, not some other set's. Every set gives the same bytes, so only the
// calls tell them apart: this suite is linked with --wrap on each wide set's
// kernels (their C++ names), and the wrappers note which one ran before they
// run it. An entry point that went to the portable code on a processor with
// a wide set would pass every test of the bytes and be several times slower.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vision/convert.h"
#include "vision/convert_kernels.h"

namespace {

// The wide kernels that ran since the last look, as "set.kernel".
std::vector<std::string> kernelsRun;

}  // namespace

#define WRAPPED_KERNEL(MANGLED, SET, KERNEL)                                                           \
    extern "C" void __real_##MANGLED(int width, int height, const unsigned char* src, unsigned char* dst); \
    extern "C" void __wrap_##MANGLED(int width, int height, const unsigned char* src, unsigned char* dst); \
    extern "C" void __wrap_##MANGLED(int width, int height, const unsigned char* src, unsigned char* dst)  \
    {                                                                                                  \
        kernelsRun.push_back(SET "." KERNEL);                                                          \
        __real_##MANGLED(width, height, src, dst);                                                     \
    }

#if defined(CIRCLE_STEER_HAVE_SSE2_KERNELS)
WRAPPED_KERNEL(_Z18RGB565toRGB888Sse2iiPKhPh, "sse2", "rgb565")
WRAPPED_KERNEL(_Z18YUV422toRGB888Sse2iiPKhPh, "sse2", "yuv422")
WRAPPED_KERNEL(_Z16GREYtoRGB888Sse2iiPKhPh, "sse2", "grey")
WRAPPED_KERNEL(_Z17BGR24toRGB888Sse2iiPKhPh, "sse2", "bgr24")
WRAPPED_KERNEL(_Z16UYVYtoRGB888Sse2iiPKhPh, "sse2", "uyvy")
WRAPPED_KERNEL(_Z16NV12toRGB888Sse2iiPKhPh, "sse2", "nv12")
WRAPPED_KERNEL(_Z18YUV420toRGB888Sse2iiPKhPh, "sse2", "yuv420")
#endif
#if defined(CIRCLE_STEER_HAVE_AVX2_KERNELS)
WRAPPED_KERNEL(_Z18RGB565toRGB888Avx2iiPKhPh, "avx2", "rgb565")
WRAPPED_KERNEL(_Z18YUV422toRGB888Avx2iiPKhPh, "avx2", "yuv422")
WRAPPED_KERNEL(_Z16GREYtoRGB888Avx2iiPKhPh, "avx2", "grey")
WRAPPED_KERNEL(_Z17BGR24toRGB888Avx2iiPKhPh, "avx2", "bgr24")
WRAPPED_KERNEL(_Z16UYVYtoRGB888Avx2iiPKhPh, "avx2", "uyvy")
WRAPPED_KERNEL(_Z16NV12toRGB888Avx2iiPKhPh, "avx2", "nv12")
WRAPPED_KERNEL(_Z18YUV420toRGB888Avx2iiPKhPh, "avx2", "yuv420")
#endif
#if defined(CIRCLE_STEER_HAVE_AVX512_KERNELS)
WRAPPED_KERNEL(_Z20RGB565toRGB888Avx512iiPKhPh, "avx512", "rgb565")
WRAPPED_KERNEL(_Z20YUV422toRGB888Avx512iiPKhPh, "avx512", "yuv422")
WRAPPED_KERNEL(_Z18GREYtoRGB888Avx512iiPKhPh, "avx512", "grey")
WRAPPED_KERNEL(_Z19BGR24toRGB888Avx512iiPKhPh, "avx512", "bgr24")
WRAPPED_KERNEL(_Z18UYVYtoRGB888Avx512iiPKhPh, "avx512", "uyvy")
WRAPPED_KERNEL(_Z18NV12toRGB888Avx512iiPKhPh, "avx512", "nv12")
WRAPPED_KERNEL(_Z20YUV420toRGB888Avx512iiPKhPh, "avx512", "yuv420")
#endif
#if defined(CIRCLE_STEER_HAVE_NEON_KERNELS)
WRAPPED_KERNEL(_Z18RGB565toRGB888NeoniiPKhPh, "neon", "rgb565")
WRAPPED_KERNEL(_Z18YUV422toRGB888NeoniiPKhPh, "neon", "yuv422")
WRAPPED_KERNEL(_Z16GREYtoRGB888NeoniiPKhPh, "neon", "grey")
WRAPPED_KERNEL(_Z17BGR24toRGB888NeoniiPKhPh, "neon", "bgr24")
WRAPPED_KERNEL(_Z16UYVYtoRGB888NeoniiPKhPh, "neon", "uyvy")
WRAPPED_KERNEL(_Z16NV12toRGB888NeoniiPKhPh, "neon", "nv12")
WRAPPED_KERNEL(_Z18YUV420toRGB888NeoniiPKhPh, "neon", "yuv420")
#endif

namespace {

// A small frame, wide enough for every set's blocks.
constexpr int kWidth = 64, kHeight = 4;
const std::vector<unsigned char> kSource(kWidth * kHeight * 3, 0x5a);  // three bytes a pixel at most

struct EntryCase {
    const char* kernel;
    ConversionFunction entry;
    ConversionFunction ConversionKernels::*member;
};

const EntryCase kEntries[] = {
    {"rgb565", RGB565toRGB888, &ConversionKernels::rgb565}, {"yuv422", YUV422toRGB888, &ConversionKernels::yuv422},
    {"grey", GREYtoRGB888, &ConversionKernels::grey},       {"rgb24", RGB24toRGB888, &ConversionKernels::rgb24},
    {"bgr24", BGR24toRGB888, &ConversionKernels::bgr24},    {"uyvy", UYVYtoRGB888, &ConversionKernels::uyvy},
    {"nv12", NV12toRGB888, &ConversionKernels::nv12},       {"yuv420", YUV420toRGB888, &ConversionKernels::yuv420},
};

TEST(ConversionEntry, EachRunsTheKernelOfTheSetPicked)
{
    const std::string picked = conversionKernelsActive().name;
    const ConversionKernels& active = conversionKernelsActive();
    const ConversionKernels& portable = conversionKernelsAll().front();
    std::vector<unsigned char> dst(kWidth * kHeight * 3);
    for (const EntryCase& c : kEntries) {
        SCOPED_TRACE(c.kernel);
        kernelsRun.clear();
        c.entry(kWidth, kHeight, kSource.data(), dst.data());
        // The portable code has no wrapper: where the set picked has no wide
        // kernel of its own for a format, none of the wide ones may run.
        const bool wide = active.*c.member != portable.*c.member;
        const std::vector<std::string> expected =
            wide ? std::vector<std::string>{picked + "." + c.kernel} : std::vector<std::string>{};
        EXPECT_EQ(kernelsRun, expected) << "the set picked: " << picked;
    }
}

// The wrappers are in place: through the table, each wide set's own kernels
// are seen to run, so that an empty record above means what it says.
TEST(ConversionEntry, TheWrappersSeeEveryWideKernel)
{
    const ConversionKernels& portable = conversionKernelsAll().front();
    std::vector<unsigned char> dst(kWidth * kHeight * 3);
    for (const ConversionKernels& set : conversionKernelsAll()) {
        if (!set.runnable || std::string(set.name) == "portable")
            continue;
        kernelsRun.clear();
        std::vector<std::string> expected;
        for (const EntryCase& c : kEntries) {
            if (set.*c.member == portable.*c.member)
                continue;
            (set.*c.member)(kWidth, kHeight, kSource.data(), dst.data());
            expected.push_back(std::string(set.name) + "." + c.kernel);
        }
        EXPECT_GE(expected.size(), 3u) << set.name << " has its own 5:6:5, YUYV and grey kernels";
        EXPECT_EQ(kernelsRun, expected);
    }
}

}  // namespace
