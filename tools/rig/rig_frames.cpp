#include "rig_frames.h"

#include <linux/videodev2.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace rig {
namespace {

// The program expands YUYV with R = Y + 1.402 (V-128),
// G = Y - 0.344 (U-128) - 0.714 (V-128), B = Y + 1.772 (U-128).
// Solving for Y gives these weights; they differ from BT.601's because the
// green coefficients are cut to three decimals.
constexpr double kCb = 0.344 / 1.772;
constexpr double kCr = 0.714 / 1.402;
constexpr double kNorm = 1.0 + kCb + kCr;
constexpr double kWeightR = kCr / kNorm;
constexpr double kWeightG = 1.0 / kNorm;
constexpr double kWeightB = kCb / kNorm;

uint8_t toByte(double v)
{
    if (v <= 0.0)
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<uint8_t>(std::lround(v));
}

double luma(double r, double g, double b)
{
    return kWeightR * r + kWeightG * g + kWeightB * b;
}

bool pngLoad(const std::string& path, RgbImage& image)
{
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return false;
    png.format = PNG_FORMAT_RGB;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    return true;
}

// Next header number of a PPM, skipping white space and comments.
bool ppmNumber(FILE* f, unsigned long& out)
{
    int c = fgetc(f);
    for (;;) {
        while (c != EOF && isspace(c))
            c = fgetc(f);
        if (c != '#')
            break;
        while (c != EOF && c != '\n')
            c = fgetc(f);
    }
    if (c == EOF || !isdigit(c))
        return false;
    out = 0;
    while (c != EOF && isdigit(c)) {
        out = out * 10 + static_cast<unsigned long>(c - '0');
        if (out > 1000000)
            return false;
        c = fgetc(f);
    }
    return true;  // the one white space after the number is consumed
}

bool ppmLoad(const std::string& path, RgbImage& image)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char magic[2] = {};
    unsigned long w, h, maxval;
    bool ok = fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && (magic[1] == '6' || magic[1] == '3') &&
              ppmNumber(f, w) && ppmNumber(f, h) && ppmNumber(f, maxval) && w > 0 && h > 0 &&
              w <= 16384 && h <= 16384 && maxval > 0 && maxval <= 255;
    if (ok) {
        image.width = static_cast<uint32_t>(w);
        image.height = static_cast<uint32_t>(h);
        image.pixels.resize(w * h * 3);
        if (magic[1] == '6') {
            ok = fread(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
        } else {
            for (auto& p : image.pixels) {
                unsigned long v;
                if (!ppmNumber(f, v) || v > maxval) {
                    ok = false;
                    break;
                }
                p = static_cast<uint8_t>(v);
            }
        }
        if (ok && maxval != 255)
            for (auto& p : image.pixels)
                p = static_cast<uint8_t>((p * 255u + maxval / 2) / maxval);
    }
    fclose(f);
    return ok;
}

}  // namespace

bool imageLoad(const std::string& path, RgbImage& image)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char head[8] = {};
    size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    if (n == sizeof head && png_sig_cmp(head, 0, sizeof head) == 0)
        return pngLoad(path, image);
    return ppmLoad(path, image);
}

RgbImage imageGrey(uint32_t width, uint32_t height, uint8_t level)
{
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height * 3, level);
    return image;
}

RgbImage imageScale(const RgbImage& src, uint32_t width, uint32_t height)
{
    if (src.width == width && src.height == height)
        return src;
    RgbImage dst;
    dst.width = width;
    dst.height = height;
    dst.pixels.resize(static_cast<size_t>(width) * height * 3);
    const double sx = static_cast<double>(src.width) / width;
    const double sy = static_cast<double>(src.height) / height;
    for (uint32_t y = 0; y < height; ++y) {
        double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, src.height - 1.0);
        uint32_t y0 = static_cast<uint32_t>(fy);
        uint32_t y1 = std::min(y0 + 1, src.height - 1);
        double wy = fy - y0;
        for (uint32_t x = 0; x < width; ++x) {
            double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, src.width - 1.0);
            uint32_t x0 = static_cast<uint32_t>(fx);
            uint32_t x1 = std::min(x0 + 1, src.width - 1);
            double wx = fx - x0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](uint32_t px, uint32_t py) {
                    return static_cast<double>(src.pixels[(static_cast<size_t>(py) * src.width + px) * 3 + c]);
                };
                double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
                double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
                dst.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] = toByte(top * (1 - wy) + bottom * wy);
            }
        }
    }
    return dst;
}

void exposureRamp(RgbImage& image, bool dark, uint64_t index, uint64_t frames)
{
    if (index >= frames)
        return;
    // The share of the light that reaches the picture, in whole steps.
    const auto scaled = [&](unsigned v) { return static_cast<uint8_t>((v * index + frames / 2) / frames); };
    for (uint8_t& p : image.pixels)
        p = dark ? scaled(p) : static_cast<uint8_t>(255 - scaled(255u - p));
}

std::vector<uint32_t> formatsEncoded()
{
    return {V4L2_PIX_FMT_YUYV,  V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_RGB24,
            V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420};
}

bool planarFormat(uint32_t pixelformat)
{
    return pixelformat == V4L2_PIX_FMT_NV12 || pixelformat == V4L2_PIX_FMT_YUV420;
}

uint32_t packedRowBytes(uint32_t pixelformat, uint32_t width)
{
    switch (pixelformat) {
    case V4L2_PIX_FMT_GREY: return width;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return 3 * width;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420: return width + width % 2;  // whole chroma rows at the stride (or half of it)
    default: return 2 * width;
    }
}

uint64_t frameBytesAt(uint32_t pixelformat, uint32_t height, uint64_t stride)
{
    const uint64_t chromaRows = (uint64_t(height) + 1) / 2;
    switch (pixelformat) {
    case V4L2_PIX_FMT_NV12: return stride * height + stride * chromaRows;
    case V4L2_PIX_FMT_YUV420: return stride * height + 2 * (stride / 2) * chromaRows;
    default: return stride * height;
    }
}

// The program reads red from the top five bits of the first byte, green from
// its low three bits and the top three of the second, blue from the second's
// low five, and leaves the low bits of each result zero: the nearest such
// value is what it can show of each channel.
void rgb565Encode(const uint8_t* rgb, uint8_t* out)
{
    unsigned r = std::min(31u, (rgb[0] + 4u) >> 3);
    unsigned g = std::min(63u, (rgb[1] + 2u) >> 2);
    unsigned b = std::min(31u, (rgb[2] + 4u) >> 3);
    out[0] = static_cast<uint8_t>((r << 3) | (g >> 3));
    out[1] = static_cast<uint8_t>(((g & 7u) << 5) | b);
}

// Luma is rounded, so that a grey picture comes back exactly. The program
// truncates its results toward zero: the colour differences aim at the
// middle of a step (value + 0.5), so that red and blue land on their value
// despite the rounding of U and V to bytes.
void yuyvEncode(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* out)
{
    double y0 = luma(rgb0[0], rgb0[1], rgb0[2]);
    double y1 = luma(rgb1[0], rgb1[1], rgb1[2]);
    double ymean = (y0 + y1) / 2.0;
    double blue = (rgb0[2] + rgb1[2]) / 2.0 + 0.5;
    double red = (rgb0[0] + rgb1[0]) / 2.0 + 0.5;
    out[0] = toByte(y0);
    out[1] = toByte(128.0 + (blue - ymean) / 1.772);
    out[2] = toByte(y1);
    out[3] = toByte(128.0 + (red - ymean) / 1.402);
}

uint8_t greyEncode(const uint8_t* rgb)
{
    return toByte(luma(rgb[0], rgb[1], rgb[2]));
}

void uyvyEncode(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* out)
{
    uint8_t yuyv[4];
    yuyvEncode(rgb0, rgb1, yuyv);
    out[0] = yuyv[1];
    out[1] = yuyv[0];
    out[2] = yuyv[3];
    out[3] = yuyv[2];
}

// The chroma of a block of pixels, aimed like YUYV's at the middle of a step.
void chromaEncode(const uint8_t* const* rgb, size_t count, uint8_t* u, uint8_t* v)
{
    double ymean = 0, blue = 0, red = 0;
    for (size_t i = 0; i < count; ++i) {
        ymean += luma(rgb[i][0], rgb[i][1], rgb[i][2]) / count;
        blue += double(rgb[i][2]) / count;
        red += double(rgb[i][0]) / count;
    }
    *u = toByte(128.0 + (blue + 0.5 - ymean) / 1.772);
    *v = toByte(128.0 + (red + 0.5 - ymean) / 1.402);
}

namespace {

// One packed row of the image in a format of one plane.
void rowEncode(const uint8_t* src, uint32_t w, uint32_t pixelformat, std::vector<uint8_t>& row)
{
    switch (pixelformat) {
    case V4L2_PIX_FMT_RGB565:
        for (uint32_t x = 0; x < w; ++x)
            rgb565Encode(src + 3 * x, &row[2 * x]);
        break;
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        // An odd width leaves a last pixel with its luma and blue
        // difference only.
        for (uint32_t x = 0; x < w; x += 2)
            (pixelformat == V4L2_PIX_FMT_YUYV ? yuyvEncode : uyvyEncode)(src + 3 * x, src + 3 * std::min(x + 1, w - 1),
                                                                       &row[2 * x]);
        break;
    case V4L2_PIX_FMT_GREY:
        for (uint32_t x = 0; x < w; ++x)
            row[x] = greyEncode(src + 3 * x);
        break;
    case V4L2_PIX_FMT_RGB24:
        memcpy(row.data(), src, 3 * size_t(w));
        break;
    case V4L2_PIX_FMT_BGR24:
        for (uint32_t x = 0; x < w; ++x) {
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
        }
        break;
    default:
        std::fill(row.begin(), row.end(), 0x80);
        break;
    }
}

// NV12 or YU12 as the V4L2 API lays them out: the luma rows `stride` apart,
// then the chroma of each 2 x 2 block (cut short at an odd size), NV12's as
// U V pairs at the same stride, YU12's as a plane of U and one of V at half.
std::vector<uint8_t> planarEncode(const RgbImage& image, uint32_t pixelformat, uint64_t stride)
{
    const uint32_t w = image.width, h = image.height;
    std::vector<uint8_t> frame(frameBytesAt(pixelformat, h, stride), 0);
    const auto pixel = [&](uint32_t x, uint32_t y) { return &image.pixels[(size_t(y) * w + x) * 3]; };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            frame[y * stride + x] = greyEncode(pixel(x, y));
    const uint64_t chromaAt = stride * h;
    const uint64_t chromaStride = pixelformat == V4L2_PIX_FMT_NV12 ? stride : stride / 2;
    const uint64_t vPlane = chromaStride * ((uint64_t(h) + 1) / 2);
    for (uint32_t by = 0; 2 * by < h; ++by) {
        for (uint32_t bx = 0; 2 * bx < w; ++bx) {
            const uint8_t* block[4];
            size_t count = 0;
            for (uint32_t y = 2 * by; y < std::min(2 * by + 2, h); ++y)
                for (uint32_t x = 2 * bx; x < std::min(2 * bx + 2, w); ++x)
                    block[count++] = pixel(x, y);
            uint8_t u, v;
            chromaEncode(block, count, &u, &v);
            const uint64_t row = chromaAt + by * chromaStride;
            if (pixelformat == V4L2_PIX_FMT_NV12) {
                frame[row + 2 * bx] = u;
                frame[row + 2 * bx + 1] = v;
            } else {
                frame[row + bx] = u;
                frame[row + vPlane + bx] = v;
            }
        }
    }
    return frame;
}

}  // namespace

std::vector<uint8_t> frameEncode(const RgbImage& image, uint32_t pixelformat,
                                 uint32_t stride, uint32_t size)
{
    if (planarFormat(pixelformat)) {
        std::vector<uint8_t> frame = planarEncode(image, pixelformat, stride);
        frame.resize(size, 0);
        return frame;
    }
    std::vector<uint8_t> frame(size, 0);
    const uint32_t w = image.width;
    const uint32_t rowBytes = std::min(stride, packedRowBytes(pixelformat, w));
    std::vector<uint8_t> row(packedRowBytes(pixelformat, w) + 4);
    for (uint32_t y = 0; y < image.height; ++y) {
        size_t at = static_cast<size_t>(y) * stride;
        if (at >= size)
            break;
        rowEncode(&image.pixels[static_cast<size_t>(y) * w * 3], w, pixelformat, row);
        memcpy(&frame[at], row.data(), std::min<size_t>(rowBytes, size - at));
    }
    return frame;
}

RowBand bandOf(uint32_t height, BandPlace place, uint32_t percent)
{
    RowBand band;
    band.rows = static_cast<uint32_t>(uint64_t(height) * std::min(percent, 100u) / 100);
    if (percent > 0 && band.rows == 0)
        band.rows = 1;
    if (place == BandPlace::Middle)
        band.first = (height - band.rows) / 2;
    else if (place == BandPlace::Bottom)
        band.first = height - band.rows;
    return band;
}

void bandGarble(std::vector<uint8_t>& frame, uint64_t stride, RowBand band, uint32_t seed)
{
    const uint64_t begin = std::min<uint64_t>(frame.size(), band.first * stride);
    const uint64_t end = std::min<uint64_t>(frame.size(), (uint64_t(band.first) + band.rows) * stride);
    // A 32-bit linear congruential generator: noise enough, and the same
    // on every machine.
    uint32_t state = seed * 2654435761u + 1u;
    for (uint64_t i = begin; i < end; ++i) {
        state = state * 1664525u + 1013904223u;
        frame[i] = static_cast<uint8_t>(state >> 24);
    }
}

}  // namespace rig
