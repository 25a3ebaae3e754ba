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
    ConversionFunction rgb24;
    ConversionFunction bgr24;
    ConversionFunction uyvy;
    ConversionFunction nv12;
    ConversionFunction yuv420;
};

void PrintTo(const Implementation& i, std::ostream* os)
{
    *os << i.name;
}

std::vector<Implementation> implementations()
{
    std::vector<Implementation> all = {{"entry", true, RGB565toRGB888, YUV422toRGB888, GREYtoRGB888, RGB24toRGB888,
                                        BGR24toRGB888, UYVYtoRGB888, NV12toRGB888, YUV420toRGB888}};
    for (const auto& k : conversionKernelsAll())
        all.push_back({k.name, k.runnable, k.rgb565, k.yuv422, k.grey, k.rgb24, k.bgr24, k.uyvy, k.nv12, k.yuv420});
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
        // Green exactly a whole number: the doubles land on it, or a hair
        // below it (123.99999999999999, 254.99999999999997, 108.99999999999999)
        // and truncate one lower, which the conversions follow.
        {0, 3, 128, {0, 43, 0}},
        {190, 28, 228, {255, 153, 12}},
        {0, 0, 16, {0, 123, 0}},
        {131, 0, 16, {0, 254, 0}},
        {158, 121, 200, {255, 108, 145}},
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
        for (ConversionFunction f : {GetParam().rgb24, GetParam().bgr24, GetParam().uyvy, GetParam().nv12,
                                     GetParam().yuv420})
            f(w, h, nullptr, nullptr);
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


// ---- UYVY, NV12 and YU12: the YUYV formula on samples found elsewhere

enum class YuvLayout { Uyvy, Nv12, Yu12 };

struct YuvLayoutCase {
    const char* name;
    YuvLayout layout;
    ConversionFunction Implementation::*convert;
};

const YuvLayoutCase kYuvLayouts[] = {
    {"UYVY", YuvLayout::Uyvy, &Implementation::uyvy},
    {"NV12", YuvLayout::Nv12, &Implementation::nv12},
    {"YU12", YuvLayout::Yu12, &Implementation::yuv420},
};

// Where pixel (x, y) finds its samples, by the formats' definitions: UYVY's
// rows of groups U Y0 V Y1, each row starting a group, a last pixel at an odd
// width with no V; the 4:2:0 chroma of block (x / 2, y / 2) after the luma
// plane, NV12's as U V pairs, YU12's as a plane of U and one of V.
struct SamplesAt {
    std::size_t y, u, v;
    bool noV;
};

SamplesAt samplesAt(YuvLayout layout, int width, int height, int x, int y)
{
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t across = (w + 1) / 2, down = (h + 1) / 2;
    const std::size_t col = static_cast<std::size_t>(x), row = static_cast<std::size_t>(y);
    switch (layout) {
    case YuvLayout::Uyvy: {
        const std::size_t group = row * 2 * w + 4 * (col / 2);
        return {group + 1 + 2 * (col % 2), group, group + 2, width % 2 == 1 && x == width - 1};
    }
    case YuvLayout::Nv12: {
        const std::size_t c = w * h + (row / 2) * 2 * across + 2 * (col / 2);
        return {row * w + col, c, c + 1, false};
    }
    case YuvLayout::Yu12: {
        const std::size_t u = w * h + (row / 2) * across + col / 2;
        return {row * w + col, u, u + across * down, false};
    }
    }
    return {};
}

std::size_t yuvFrameBytes(YuvLayout layout, int width, int height)
{
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    return layout == YuvLayout::Uyvy ? 2 * w * h : w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

Bytes referenceYuvLayoutImage(YuvLayout layout, int width, int height, const Bytes& src)
{
    Bytes dst;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const SamplesAt s = samplesAt(layout, width, height, x, y);
            const Rgb p = referenceYuv(src[s.y], src[s.u], s.noV ? 128 : src[s.v]);
            dst.insert(dst.end(), {p.r, p.g, p.b});
        }
    }
    return dst;
}

// Random frames of every width up to past twice the widest block and of odd
// and even heights, each in a buffer of exactly its size (ASan sees a read
// past it): catches a misplaced plane, tail or row step.
TEST_P(Conversion, OtherYuvLayoutsOfAnySize)
{
    std::vector<int> widths(140);
    std::iota(widths.begin(), widths.end(), 1);
    widths.push_back(641);
    for (const YuvLayoutCase& c : kYuvLayouts) {
        for (int width : widths) {
            for (int height : {1, 2, 3, 5}) {
                const Bytes src = randomBytes(yuvFrameBytes(c.layout, width, height),
                                              static_cast<unsigned>(width * 100 + height));
                Bytes got(3 * static_cast<std::size_t>(width) * height);
                (GetParam().*c.convert)(width, height, src.data(), got.data());
                const Bytes want = referenceYuvLayoutImage(c.layout, width, height, src);
                ASSERT_TRUE(got == want) << c.name << " " << width << " x " << height << "\n"
                                         << differences(got, want);
            }
        }
    }
}

// Frames whose every U and V give a whole green (U 0, V 16: exactly 124
// for Y 0, where the doubles give 123), with random lumas, at odd and even
// sizes: the wide blocks hand such groups back to the portable code, at
// the places where the frame's pointers have parted too.
TEST_P(Conversion, WholeGreenInEveryLayout)
{
    for (int width : {33, 64, 65, 129, 641}) {
        for (int height : {1, 2, 3}) {
            const std::size_t n = static_cast<std::size_t>(width) * height;
            Bytes yuyv = randomBytes(2 * n, static_cast<unsigned>(width + 7 * height));
            for (std::size_t i = 1; i < yuyv.size(); i += 4) {
                yuyv[i] = 0;
                if (i + 2 < yuyv.size())
                    yuyv[i + 2] = 16;
            }
            const Bytes got = yuv(width, height, yuyv);
            const Bytes want = referenceYuvImage(width, height, yuyv);
            EXPECT_TRUE(got == want) << "YUYV " << width << " x " << height << "\n" << differences(got, want);
            for (const YuvLayoutCase& c : kYuvLayouts) {
                Bytes src = randomBytes(yuvFrameBytes(c.layout, width, height), static_cast<unsigned>(width * height));
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const SamplesAt at = samplesAt(c.layout, width, height, x, y);
                        src[at.u] = 0;
                        if (!at.noV)
                            src[at.v] = 16;
                    }
                }
                Bytes out(3 * n);
                (GetParam().*c.convert)(width, height, src.data(), out.data());
                const Bytes expected = referenceYuvLayoutImage(c.layout, width, height, src);
                EXPECT_TRUE(out == expected) << c.name << " " << width << " x " << height << "\n"
                                             << differences(out, expected);
            }
        }
    }
}

// A 3 x 3 frame of each, every byte different: the source bytes each pixel
// reads, written out by hand (Y, U, V; -1 for the neutral V).
TEST_P(Conversion, OtherYuvLayoutsReadPositions)
{
    const struct {
        const YuvLayoutCase* layout;
        int reads[9][3];
    } cases[] = {
        {&kYuvLayouts[0], {{1, 0, 2}, {3, 0, 2}, {5, 4, -1},
                           {7, 6, 8}, {9, 6, 8}, {11, 10, -1},
                           {13, 12, 14}, {15, 12, 14}, {17, 16, -1}}},
        {&kYuvLayouts[1], {{0, 9, 10}, {1, 9, 10}, {2, 11, 12},
                           {3, 9, 10}, {4, 9, 10}, {5, 11, 12},
                           {6, 13, 14}, {7, 13, 14}, {8, 15, 16}}},
        {&kYuvLayouts[2], {{0, 9, 13}, {1, 9, 13}, {2, 10, 14},
                           {3, 9, 13}, {4, 9, 13}, {5, 10, 14},
                           {6, 11, 15}, {7, 11, 15}, {8, 12, 16}}},
    };
    for (const auto& c : cases) {
        Bytes src(yuvFrameBytes(c.layout->layout, 3, 3));
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<unsigned char>(20 + 13 * i);
        Bytes got(27);
        (GetParam().*c.layout->convert)(3, 3, src.data(), got.data());
        for (std::size_t i = 0; i < 9; ++i) {
            const int* r = c.reads[i];
            const unsigned char v = r[2] < 0 ? 128 : src[static_cast<std::size_t>(r[2])];
            EXPECT_EQ(pixelAt(got, i), referenceYuv(src[static_cast<std::size_t>(r[0])],
                                                   src[static_cast<std::size_t>(r[1])], v))
                << c.layout->name << " row " << i / 3 << " column " << i % 3;
        }
    }
}

// Every (Y, U, V) triple through each layout, 2^24 pixels, one frame per U
// and 256 lumas for every V, neighbouring pixels' lumas apart. UYVY: 256 x 256,
// a row per V, group k holding the lumas k and 255 - k. The 4:2:0 layouts:
// 128 x 512, a row of blocks per V, the four pixels of block j taking the
// lumas 167 x (4j + q) modulo 256 (q = 0 to 3, a permutation of the bytes).
class YuvLayoutTriples : public Conversion {
protected:
    void everyTriple(const YuvLayoutCase& c)
    {
        const bool packed = c.layout == YuvLayout::Uyvy;
        const int width = packed ? 256 : 128, height = packed ? 256 : 512;
        Bytes src(yuvFrameBytes(c.layout, width, height));
        Bytes want(3 * 256 * 256), got(want.size());
        std::size_t failedFrames = 0;
        std::string report;
        for (int u = 0; u < 256; ++u) {
            for (int v = 0; v < 256; ++v)
                packed ? uyvyRowFill(src, want, u, v) : blockRowFill(c.layout, src, want, u, v);
            (GetParam().*c.convert)(width, height, src.data(), got.data());
            if (got != want && ++failedFrames <= 2)
                report += "U " + std::to_string(u) + ":\n" + differences(got, want);
        }
        EXPECT_EQ(failedFrames, 0u) << c.name << "\n" << report;
    }

private:
    static void pixelPut(Bytes& want, std::size_t index, int y, int u, int v)
    {
        const Rgb p = referenceYuv(static_cast<unsigned char>(y), static_cast<unsigned char>(u),
                                   static_cast<unsigned char>(v));
        want[3 * index] = p.r;
        want[3 * index + 1] = p.g;
        want[3 * index + 2] = p.b;
    }
    static void uyvyRowFill(Bytes& src, Bytes& want, int u, int v)
    {
        for (int k = 0; k < 128; ++k) {
            unsigned char* group = &src[static_cast<std::size_t>(v) * 512 + 4 * static_cast<std::size_t>(k)];
            group[0] = static_cast<unsigned char>(u);
            group[1] = static_cast<unsigned char>(k);
            group[2] = static_cast<unsigned char>(v);
            group[3] = static_cast<unsigned char>(255 - k);
            const std::size_t pixel = static_cast<std::size_t>(v) * 256 + 2 * static_cast<std::size_t>(k);
            pixelPut(want, pixel, k, u, v);
            pixelPut(want, pixel + 1, 255 - k, u, v);
        }
    }
    static void blockRowFill(YuvLayout layout, Bytes& src, Bytes& want, int u, int v)
    {
        const std::size_t lumaBytes = 128 * 512, blockRow = static_cast<std::size_t>(v);
        for (std::size_t j = 0; j < 64; ++j) {
            for (std::size_t q = 0; q < 4; ++q) {
                const std::size_t pixel = (2 * blockRow + q / 2) * 128 + 2 * j + q % 2;
                const int luma = static_cast<int>((167 * (4 * j + q)) % 256);
                src[pixel] = static_cast<unsigned char>(luma);
                pixelPut(want, pixel, luma, u, v);
            }
            if (layout == YuvLayout::Nv12) {
                src[lumaBytes + blockRow * 128 + 2 * j] = static_cast<unsigned char>(u);
                src[lumaBytes + blockRow * 128 + 2 * j + 1] = static_cast<unsigned char>(v);
            } else {
                src[lumaBytes + blockRow * 64 + j] = static_cast<unsigned char>(u);
                src[lumaBytes + 64 * 256 + blockRow * 64 + j] = static_cast<unsigned char>(v);
            }
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Each, YuvLayoutTriples, ::testing::ValuesIn(implementations()), implementationName);

TEST_P(YuvLayoutTriples, Uyvy) { everyTriple(kYuvLayouts[0]); }
TEST_P(YuvLayoutTriples, Nv12) { everyTriple(kYuvLayouts[1]); }
TEST_P(YuvLayoutTriples, Yu12) { everyTriple(kYuvLayouts[2]); }

// ---- 24-bit RGB and BGR

// Random frames at sizes around the wide paths' blocks and at several source
// and destination alignments: RGB3 comes through unchanged, BGR3 with its
// first and third bytes swapped, and nothing is written outside the output.
TEST_P(Conversion, Rgb24AndBgr24OfAnySizeAndAlignment)
{
    const std::size_t guard = 64;
    for (auto [width, height] : {std::pair{1, 1}, {5, 1}, {21, 1}, {22, 1}, {43, 3}, {64, 2}, {641, 2}}) {
        const std::size_t n = static_cast<std::size_t>(width) * height;
        const Bytes pixels = randomBytes(3 * n, static_cast<unsigned>(width + height));
        for (std::size_t offset : {0, 1, 5, 13}) {
            for (bool swapped : {false, true}) {
                Bytes src(guard + 3 * n);
                std::copy(pixels.begin(), pixels.end(), src.begin() + static_cast<std::ptrdiff_t>(offset));
                Bytes dst(3 * n + 2 * guard, 0xA5);
                (swapped ? GetParam().bgr24 : GetParam().rgb24)(width, height, src.data() + offset,
                                                               dst.data() + guard + offset);
                for (std::size_t i = 0; i < dst.size(); ++i) {
                    const bool inside = i >= guard + offset && i < guard + offset + 3 * n;
                    const std::size_t at = i - guard - offset;
                    const std::size_t from = swapped ? at - at % 3 + (2 - at % 3) : at;
                    const unsigned char want = inside ? pixels[from] : 0xA5;
                    ASSERT_EQ(dst[i], want) << (swapped ? "BGR3 " : "RGB3 ") << width << " x " << height
                                            << ", offset " << offset << ", byte " << i
                                            << (inside ? "" : " outside the output");
                }
            }
        }
    }
}

// At an odd width the 4:2:2 chroma runs on across the row ends, apart from
// the luma: frames whose every group holds a pair with a whole green (the
// pairs where the doubles may truncate one lower), lumas over the whole
// range, in rows long enough for the wide paths' blocks.
TEST_P(Conversion, WholeGreensAtOddWidths)
{
    Bytes pairs;
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v)
            if ((172 * (u - 128) + 357 * (v - 128)) % 500 == 0)
                pairs.insert(pairs.end(), {static_cast<unsigned char>(u), static_cast<unsigned char>(v)});
    ASSERT_EQ(pairs.size(), 2u * 132);  // the neutral pair among them
    for (int width : {33, 65, 641}) {
        const int height = 7;
        Bytes src(2 * static_cast<std::size_t>(width) * height);
        for (std::size_t g = 0; 4 * g + 3 < src.size(); ++g) {
            const std::size_t pair = (g * 37) % (pairs.size() / 2);
            src[4 * g] = static_cast<unsigned char>(g * 5);
            src[4 * g + 1] = pairs[2 * pair];
            src[4 * g + 2] = static_cast<unsigned char>(g * 11 + 128);
            src[4 * g + 3] = pairs[2 * pair + 1];
        }
        const Bytes got = yuv(width, height, src);
        const Bytes want = referenceYuvImage(width, height, src);
        EXPECT_TRUE(got == want) << "width " << width << "\n" << differences(got, want);
    }
}

}  // namespace
