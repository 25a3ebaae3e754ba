// The program's three conversion entry points run the kernels of the set it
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

#if defined(CIRCLE_STEER_HAVE_AVX2_KERNELS)
WRAPPED_KERNEL(_Z18RGB565toRGB888Avx2iiPKhPh, "avx2", "rgb565")
WRAPPED_KERNEL(_Z18YUV422toRGB888Avx2iiPKhPh, "avx2", "yuv422")
WRAPPED_KERNEL(_Z16GREYtoRGB888Avx2iiPKhPh, "avx2", "grey")
#endif
#if defined(CIRCLE_STEER_HAVE_AVX512_KERNELS)
WRAPPED_KERNEL(_Z20RGB565toRGB888Avx512iiPKhPh, "avx512", "rgb565")
WRAPPED_KERNEL(_Z20YUV422toRGB888Avx512iiPKhPh, "avx512", "yuv422")
WRAPPED_KERNEL(_Z18GREYtoRGB888Avx512iiPKhPh, "avx512", "grey")
#endif
#if defined(CIRCLE_STEER_HAVE_NEON_KERNELS)
WRAPPED_KERNEL(_Z18RGB565toRGB888NeoniiPKhPh, "neon", "rgb565")
WRAPPED_KERNEL(_Z18YUV422toRGB888NeoniiPKhPh, "neon", "yuv422")
WRAPPED_KERNEL(_Z16GREYtoRGB888NeoniiPKhPh, "neon", "grey")
#endif

namespace {

// A small frame, wide enough for every set's blocks.
constexpr int kWidth = 64, kHeight = 4;
const std::vector<unsigned char> kSource(kWidth * kHeight * 2, 0x5a);

struct EntryCase {
    const char* kernel;
    ConversionFunction entry;
};

TEST(ConversionEntry, EachRunsTheKernelOfTheSetPicked)
{
    const std::string picked = conversionKernelsActive().name;
    const EntryCase entries[] = {
        {"rgb565", RGB565toRGB888},
        {"yuv422", YUV422toRGB888},
        {"grey", GREYtoRGB888},
    };
    std::vector<unsigned char> dst(kWidth * kHeight * 3);
    for (const EntryCase& c : entries) {
        SCOPED_TRACE(c.kernel);
        kernelsRun.clear();
        c.entry(kWidth, kHeight, kSource.data(), dst.data());
        // The portable set has no wrapper: none of the wide ones may run.
        const std::vector<std::string> expected =
            picked == "portable" ? std::vector<std::string>{} : std::vector<std::string>{picked + "." + c.kernel};
        EXPECT_EQ(kernelsRun, expected) << "the set picked: " << picked;
    }
}

// The wrappers are in place: through the table, each wide set's kernel is
// seen to run, so that an empty record above means what it says.
TEST(ConversionEntry, TheWrappersSeeEveryWideKernel)
{
    std::vector<unsigned char> dst(kWidth * kHeight * 3);
    for (const ConversionKernels& set : conversionKernelsAll()) {
        if (!set.runnable || std::string(set.name) == "portable")
            continue;
        kernelsRun.clear();
        set.rgb565(kWidth, kHeight, kSource.data(), dst.data());
        set.yuv422(kWidth, kHeight, kSource.data(), dst.data());
        set.grey(kWidth, kHeight, kSource.data(), dst.data());
        const std::string name = set.name;
        EXPECT_EQ(kernelsRun, (std::vector<std::string>{name + ".rgb565", name + ".yuv422", name + ".grey"}));
    }
}

}  // namespace
