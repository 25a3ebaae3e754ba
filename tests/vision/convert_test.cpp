// The pixel conversions, through the program's entry points and through every
// implementation built in, each against a plain transcription of the formulas.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vision/random_bytes.h"
#include "vision/convert.h"
#include "vision/convert_kernels.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const Rgb& p)
{
    return os << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ")";
}

Rgb pixelAt(const Bytes& rgb, std::size_t index)
{
    return {rgb[3 * index], rgb[3 * index + 1], rgb[3 * index + 2]};
}

// ---- The reference: the formulas as written, one rounding per operation.
// Every intermediate goes through a volatile double, so no compiler can fuse
// a multiply and an add here, whatever the flags.

unsigned char referenceSample(double value)
{
    if (value >= 255.0)
        return 255;
    if (value <= 0.0)
        return 0;
    return static_cast<unsigned char>(static_cast<unsigned>(value));
}

Rgb referenceYuv(unsigned char yByte, unsigned char uByte, unsigned char vByte)
{
    volatile double y = yByte, u = uByte, v = vByte;
    volatile double redTerm = (v - 128.0) * 1.402;
    volatile double red = y + redTerm;
    volatile double greenUTerm = (u - 128.0) * (-0.344);
    volatile double greenPartial = y + greenUTerm;
    volatile double greenVTerm = (v - 128.0) * (-0.714);
    volatile double green = greenPartial + greenVTerm;
    volatile double blueTerm = (u - 128.0) * 1.772;
    volatile double blue = y + blueTerm;
    return {referenceSample(red), referenceSample(green), referenceSample(blue)};
}

Rgb referenceRgb565(unsigned char b0, unsigned char b1)
{
    return {static_cast<unsigned char>(b0 & 0xF8),
            static_cast<unsigned char>(((b0 << 5) & 0xFF) | ((b1 & 0xE0) >> 3)),
            static_cast<unsigned char>((b1 << 3) & 0xFF)};
}

// The walk of the 4:2:2 read pointers, as the frame layout defines it: the
// luma moves on by one pixel, the chroma by one group after each odd column,
// and the column count restarts every row while the pointers do not.
Bytes referenceYuvImage(int width, int height, const Bytes& src)
{
    Bytes dst(3 * static_cast<std::size_t>(width) * height);
    std::size_t luma = 0, u = 1, v = 3, out = 0;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const unsigned char vByte = v < src.size() ? src[v] : 128;  // see OneRowOfOddWidth
            const Rgb p = referenceYuv(src[luma], src[u], vByte);
            dst[out++] = p.r;
            dst[out++] = p.g;
            dst[out++] = p.b;
            luma += 2;
            if (col % 2 == 1) {
                u += 4;
                v += 4;
            }
        }
    }
    return dst;
}

// Where two converted images differ: the first few pixels, for the message.
std::string differences(const Bytes& got, const Bytes& want)
{
    std::string report;
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < want.size(); i += 3) {
        if (got[i] == want[i] && got[i + 1] == want[i + 1] && got[i + 2] == want[i + 2])
            continue;
        if (++count <= 5) {
            char line[128];
            snprintf(line, sizeof line, "pixel %zu: got %d,%d,%d want %d,%d,%d\n", i / 3, got[i],
                     got[i + 1], got[i + 2], want[i], want[i + 1], want[i + 2]);
            report += line;
        }
    }
    if (count > 5)
        report += std::to_string(count) + " pixels differ\n";
    return report;
}

// ---- The implementations under test: the program's entry points, and each
// built-in set, the portable fallback included.

struct Implementation {
    std::string name;
    bool runnable;
    ConversionFunction rgb565;
    ConversionFunction yuv422;
    ConversionFunction grey;
};

void PrintTo(const Implementation& i, std::ostream* os)
{
    *os << i.name;
}

std::vector<Implementation> implementations()
{
    std::vector<Implementation> all = {{"entry", true, RGB565toRGB888, YUV422toRGB888, GREYtoRGB888}};
    for (const auto& k : conversionKernelsAll())
        all.push_back({k.name, k.runnable, k.rgb565, k.yuv422, k.grey});
    return all;
}

class Conversion : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override
    {
        if (!GetParam().runnable)
            GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " conversions";
    }
    Bytes yuv(int width, int height, const Bytes& src)
    {
        Bytes dst(3 * static_cast<std::size_t>(width) * height);
        GetParam().yuv422(width, height, src.data(), dst.data());
        return dst;
    }
    Bytes rgb565(int width, int height, const Bytes& src)
    {
        Bytes dst(3 * static_cast<std::size_t>(width) * height);
        GetParam().rgb565(width, height, src.data(), dst.data());
        return dst;
    }
};

std::string implementationName(const ::testing::TestParamInfo<Implementation>& param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Each, Conversion, ::testing::ValuesIn(implementations()), implementationName);

// ---- RGB 5:6:5

TEST_P(Conversion, Rgb565ByteExamples)
{
    const struct {
        unsigned char b0, b1;
        Rgb want;
    } cases[] = {
        {0xFF, 0xFF, {248, 252, 248}}, {0xF8, 0x00, {248, 0, 0}}, {0x07, 0xE0, {0, 252, 0}},
        {0x00, 0x1F, {0, 0, 248}},     {0x12, 0x34, {16, 68, 160}},
    };
    for (const auto& c : cases) {
        // Enough pixels to pass through the wide path as well as the tail.
        Bytes src;
        for (int i = 0; i < 37; ++i) {
            src.push_back(c.b0);
            src.push_back(c.b1);
        }
        const Bytes dst = rgb565(37, 1, src);
        for (std::size_t i = 0; i < 37; ++i)
            ASSERT_EQ(pixelAt(dst, i), c.want) << "bytes " << int(c.b0) << ", " << int(c.b1) << " pixel " << i;
    }
}

// Every pair once, and neighbouring pixels differ in both bytes, so a wide
// path that takes a bit field from the wrong pixel shows.
TEST_P(Conversion, Rgb565EveryBytePair)
{
    Bytes src;
    Bytes want;
    for (int n = 0; n < 65536; ++n) {
        const auto b0 = static_cast<unsigned char>(n % 256);
        const auto b1 = static_cast<unsigned char>((n / 256 + n) % 256);
        src.insert(src.end(), {b0, b1});
        const Rgb p = referenceRgb565(b0, b1);
        want.insert(want.end(), {p.r, p.g, p.b});
    }
    const Bytes got = rgb565(256, 256, src);
    EXPECT_TRUE(got == want) << differences(got, want);
}

// A wide path may start with a few single pixels to align its stores: at
// every alignment of source and destination the bytes are right and nothing
// is written outside the output.
TEST_P(Conversion, Rgb565AtEveryBufferAlignment)
{
    const int width = 150;  // the longest start, a block or more, and a tail
    const std::size_t outSize = 3 * static_cast<std::size_t>(width);
    const std::size_t guard = 64;
    const Bytes pixels = randomBytes(2 * static_cast<std::size_t>(width), 11);
    Bytes want;
    for (int i = 0; i < width; ++i) {
        const Rgb p = referenceRgb565(pixels[2 * i], pixels[2 * i + 1]);
        want.insert(want.end(), {p.r, p.g, p.b});
    }
    for (std::size_t offset = 0; offset < 32; ++offset) {
        Bytes src(guard + pixels.size());
        std::copy(pixels.begin(), pixels.end(), src.begin() + static_cast<std::ptrdiff_t>((7 * offset) % 32));
        Bytes dst(outSize + 2 * guard, 0xA5);
        GetParam().rgb565(width, 1, src.data() + (7 * offset) % 32, dst.data() + guard + offset);

        const Bytes got(dst.begin() + static_cast<std::ptrdiff_t>(guard + offset),
                        dst.begin() + static_cast<std::ptrdiff_t>(guard + offset + outSize));
        EXPECT_TRUE(got == want) << "offset " << offset << "\n" << differences(got, want);
        for (std::size_t i = 0; i < dst.size(); ++i) {
            if (i < guard + offset || i >= guard + offset + outSize) {
                ASSERT_EQ(dst[i], 0xA5) << "byte " << i << " outside the output, offset " << offset;
            }
        }
    }
}

// ---- YUV 4:2:2

TEST_P(Conversion, YuvByteExamples)
{
    const struct {
        unsigned char y, u, v;
        Rgb want;
    } cases[] = {
        {255, 128, 128, {255, 255, 255}},  // exactly 255.0 on every channel
        {0, 128, 128, {0, 0, 0}},          // exactly 0.0
        {16, 128, 128, {16, 16, 16}},      // full range: no expansion
        {128, 128, 255, {255, 37, 128}},   // red 306.054 held, green 37.322 truncated
        {100, 200, 50, {0, 130, 227}},     // red -9.356 held, 130.924 and 227.584 truncated
        {76, 85, 255, {254, 0, 0}},        // 254.054 and 0.114
    };
    for (const auto& c : cases) {
        Bytes src;
        for (int i = 0; i < 9; ++i)  // 18 pixels: the wide path and the tail
            src.insert(src.end(), {c.y, c.u, c.y, c.v});
        const Bytes dst = yuv(18, 1, src);
        for (std::size_t i = 0; i < 18; ++i)
            ASSERT_EQ(pixelAt(dst, i), c.want)
                << "Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v) << " pixel " << i;
    }
}

// Every (Y, U, V) triple, 2^24 pixels: what proves a wide implementation
// exact. One image per U, one row per V; group k holds the lumas k and 255 - k,
// so every luma appears once in each row and a swapped pair of lumas shows.
TEST_P(Conversion, YuvEveryTriple)
{
    Bytes src(256 * 256 * 2);
    Bytes want(256 * 256 * 3);
    Bytes got(256 * 256 * 3);
    std::size_t failedImages = 0;
    std::string report;
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            unsigned char* group = &src[static_cast<std::size_t>(v) * 512];
            unsigned char* out = &want[static_cast<std::size_t>(v) * 768];
            for (int k = 0; k < 128; ++k, group += 4, out += 6) {
                group[0] = static_cast<unsigned char>(k);
                group[1] = static_cast<unsigned char>(u);
                group[2] = static_cast<unsigned char>(255 - k);
                group[3] = static_cast<unsigned char>(v);
                const Rgb first = referenceYuv(group[0], group[1], group[3]);
                const Rgb second = referenceYuv(group[2], group[1], group[3]);
                out[0] = first.r; out[1] = first.g; out[2] = first.b;
                out[3] = second.r; out[4] = second.g; out[5] = second.b;
            }
        }
        GetParam().yuv422(256, 256, src.data(), got.data());
        if (got != want && ++failedImages <= 2)
            report += "U " + std::to_string(u) + ":\n" + differences(got, want);
    }
    EXPECT_EQ(failedImages, 0u) << report;
}

// A 3 x 3 image: with an odd width the chroma falls one pixel further behind
// the luma at the end of every row. Source byte indices of each pixel's Y, U, V.
TEST_P(Conversion, YuvOddWidthReadPositions)
{
    const struct {
        int y, u, v;
    } reads[9] = {
        {0, 1, 3},  {2, 1, 3},   {4, 5, 7},     // row 0
        {6, 5, 7},  {8, 5, 7},   {10, 9, 11},   // row 1: (1, 1) reads 8, 5, 7
        {12, 9, 11}, {14, 9, 11}, {16, 13, 15},  // row 2
    };
    Bytes src(18);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(20 + 13 * i);  // every byte different
    const Bytes dst = yuv(3, 3, src);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(pixelAt(dst, i), referenceYuv(src[reads[i].y], src[reads[i].u], src[reads[i].v]))
            << "row " << i / 3 << " column " << i % 3;
}

// Random frames of every width up to past twice the widest block (64
// pixels), odd and even, against the reference walk: catches a misplaced tail
// or row step.
TEST_P(Conversion, YuvAndRgb565OfAnySize)
{
    std::vector<int> widths(140);
    std::iota(widths.begin(), widths.end(), 1);
    widths.push_back(641);
    for (int width : widths) {
        for (int height : {2, 3, 5}) {
            const std::size_t n = static_cast<std::size_t>(width) * height;
            const Bytes src = randomBytes(2 * n, static_cast<unsigned>(width * 100 + height));
            const Bytes gotYuv = yuv(width, height, src);
            const Bytes wantYuv = referenceYuvImage(width, height, src);
            EXPECT_TRUE(gotYuv == wantYuv) << width << " x " << height << "\n" << differences(gotYuv, wantYuv);

            Bytes wantRgb;
            for (std::size_t i = 0; i < n; ++i) {
                const Rgb p = referenceRgb565(src[2 * i], src[2 * i + 1]);
                wantRgb.insert(wantRgb.end(), {p.r, p.g, p.b});
            }
            const Bytes gotRgb = rgb565(width, height, src);
            EXPECT_TRUE(gotRgb == wantRgb) << width << " x " << height << "\n" << differences(gotRgb, wantRgb);
        }
    }
}

// In a frame of one row and odd width the last pixel's group would reach two
// bytes past the frame; it reads nothing there (ASan proves it) and takes the
// neutral V of 128.
TEST_P(Conversion, OneRowOfOddWidth)
{
    for (int width : {1, 3, 17}) {
        const Bytes src = randomBytes(2 * static_cast<std::size_t>(width), 7);
        const Bytes dst = yuv(width, 1, src);
        EXPECT_TRUE(dst == referenceYuvImage(width, 1, src)) << "width " << width;
        const std::size_t last = static_cast<std::size_t>(width) - 1;
        EXPECT_EQ(pixelAt(dst, last), referenceYuv(src[2 * last], src[2 * last + 1], 128));
    }
}

TEST_P(Conversion, NoPixelsTouchNothing)
{
    // Null buffers: any access at all would crash.
    for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {0, 0}, {-2, 3}, {3, -2}, {-1, -1}}) {
        GetParam().yuv422(w, h, nullptr, nullptr);
        GetParam().rgb565(w, h, nullptr, nullptr);
        GetParam().grey(w, h, nullptr, nullptr);
    }
}

// ---- Grey

// Every byte value, at sizes around the wide paths' blocks and at every
// source and destination alignment: three equal bytes a pixel, and nothing
// written outside the output.
TEST_P(Conversion, GreyOfAnySizeAndAlignment)
{
    const std::size_t guard = 64;
    for (auto [width, height] : {std::pair{1, 1}, {15, 1}, {16, 1}, {17, 1}, {33, 3}, {256, 1}, {641, 2}}) {
        const std::size_t n = static_cast<std::size_t>(width) * height;
        Bytes pixels(n);
        for (std::size_t i = 0; i < n; ++i)
            pixels[i] = static_cast<unsigned char>(i * 7 + 3);
        for (std::size_t offset : {0, 1, 5, 13}) {
            Bytes src(guard + n);
            std::copy(pixels.begin(), pixels.end(), src.begin() + static_cast<std::ptrdiff_t>(offset));
            Bytes dst(3 * n + 2 * guard, 0xA5);
            GetParam().grey(width, height, src.data() + offset, dst.data() + guard + offset);
            for (std::size_t i = 0; i < dst.size(); ++i) {
                const bool inside = i >= guard + offset && i < guard + offset + 3 * n;
                const unsigned char want = inside ? pixels[(i - guard - offset) / 3] : 0xA5;
                ASSERT_EQ(dst[i], want) << width << " x " << height << ", offset " << offset << ", byte "
                                        << i << (inside ? "" : " outside the output");
            }
        }
    }
}

TEST(GreyConversion, EachByteBecomesThreeEqualBytes)
{
    Bytes src(256);
    for (int i = 0; i < 256; ++i)
        src[i] = static_cast<unsigned char>(255 - i);
    Bytes dst(3 * 256, 0x55);
    GREYtoRGB888(16, 16, src.data(), dst.data());
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_EQ(pixelAt(dst, i), (Rgb{src[i], src[i], src[i]})) << "pixel " << i;
}

}  // namespace
