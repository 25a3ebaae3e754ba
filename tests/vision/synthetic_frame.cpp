/*
 * Draws test pictures in red, green, blue order and packs them into the byte layouts of several
 * camera pixel formats. The two drawing functions return an 8-bit three-channel cv::Mat, which the
 * packing functions read without changing it. The YUV packers share one luma formula and one
 * rounding step, and both 4:2:0 layouts come from a single template that is told where to put each
 * chroma sample.
 */
#include "tests/vision/synthetic_frame.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "vision/images.h"

// The shrink scales width and height by different factors, so the disc is drawn already stretched
// by their inverse. For a 640 x 480 picture and a 340 x 240 shrink, sx is about 1.88 and sy is 2,
// so a radius of 50 becomes axes of about 94.1 and 100.
cv::Mat discImage(cv::Size size, cv::Point2f centre, float radius, cv::Scalar disc,
                  cv::Scalar background)
{
    cv::Mat img(size, CV_8UC3, background);
    const double sx = size.width / double(resizedSize.width), sy = size.height / double(resizedSize.height);
    // Sub-pixel centre and axes: 8 fractional bits.
    const double fraction = 256.0;
    // The last argument, 8, tells OpenCV that centre and axes carry 8 fractional bits; it must
    // stay in step with the factor 256.
    cv::ellipse(img, cv::Point(cvRound(centre.x * sx * fraction), cvRound(centre.y * sy * fraction)),
                cv::Size(cvRound(radius * sx * fraction), cvRound(radius * sy * fraction)), 0, 0, 360,
                disc, cv::FILLED, cv::LINE_AA, 8);
    return img;
}

Bytes rgb565Bytes(const cv::Mat& rgb)
{
    Bytes out;
    out.reserve(rgb.total() * 2);
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
            // Green's six bits straddle the two bytes. For (200, 40, 30) the fields are 25, 10 and
            // 3, which gives the bytes 0xC9 and 0x43.
            const int red = p[0] >> 3, green = p[1] >> 2, blue = p[2] >> 3;
            out.push_back(static_cast<unsigned char>((red << 3) | (green >> 3)));
            out.push_back(static_cast<unsigned char>(((green & 7) << 5) | blue));
        }
    }
    return out;
}

namespace {

// The clamp matters for saturated colours: pure blue has U = 128 + 127.5, which rounds to 256 and
// would wrap to 0 in a byte.
unsigned char byteRound(double v)
{
    return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
}

double luma(const cv::Vec3b& p)
{
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

}  // namespace

Bytes yuyvBytes(const cv::Mat& rgb)
{
    Bytes out;
    out.reserve(rgb.total() * 2);
    for (int y = 0; y < rgb.rows; ++y) {
        // Pixels are taken in pairs, so the last column of an odd width has no partner and adds no
        // bytes.
        for (int x = 0; x + 1 < rgb.cols; x += 2) {
            const cv::Vec3b a = rgb.at<cv::Vec3b>(y, x), b = rgb.at<cv::Vec3b>(y, x + 1);
            const double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
            out.push_back(byteRound(luma(a)));
            // The chroma weights add up to zero, so a grey pair gives exactly 128 for U and V.
            out.push_back(byteRound(128 - 0.168736 * r - 0.331264 * g + 0.5 * bl));
            out.push_back(byteRound(luma(b)));
            out.push_back(byteRound(128 + 0.5 * r - 0.418688 * g - 0.081312 * bl));
        }
    }
    return out;
}

Bytes greyBytes(const cv::Mat& rgb)
{
    Bytes out;
    out.reserve(rgb.total());
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x)
            out.push_back(byteRound(luma(rgb.at<cv::Vec3b>(y, x))));
    return out;
}

cv::Mat floorBallImage(cv::Size size, cv::Point centre, int radius)
{
    cv::Mat img(size, CV_8UC3);
    for (int y = 0; y < img.rows; ++y) {
        // Integer steps from 205 in the top row down to 176 in the last of 240 rows.
        const int level = 205 - y * 30 / img.rows;
        img.row(y).setTo(cv::Scalar(level + 5, level, level - 10));
    }
    if (radius > 0)
        cv::circle(img, centre, radius, cv::Scalar(200, 40, 30), cv::FILLED, cv::LINE_AA);
    return img;
}

Bytes rgb24Bytes(const cv::Mat& rgb)
{
    // The clone packs the rows without gaps, which a view into a larger picture may have; the
    // single pointer range below relies on that.
    const cv::Mat packed = rgb.clone();
    return Bytes(packed.data, packed.data + packed.total() * 3);
}

Bytes bgr24Bytes(const cv::Mat& rgb)
{
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return Bytes(bgr.data, bgr.data + bgr.total() * 3);
}

Bytes uyvyBytes(const cv::Mat& rgb)
{
    Bytes out = yuyvBytes(rgb);
    for (std::size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

namespace {

// The luma plane, then each 2 x 2 block's U and V, as `chromaPut` places them.
template <typename ChromaPut>
Bytes yuv420Bytes(const cv::Mat& rgb, ChromaPut chromaPut)
{
    // One luma byte per pixel and half a byte of chroma: 340 x 240 gives 81600 + 40800 = 122400
    // bytes.
    Bytes out(rgb.total() * 3 / 2);
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x)
            out[static_cast<std::size_t>(y) * rgb.cols + x] = byteRound(luma(rgb.at<cv::Vec3b>(y, x)));
    for (int by = 0; 2 * by + 1 < rgb.rows; ++by)
        for (int bx = 0; 2 * bx + 1 < rgb.cols; ++bx) {
            double r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                // k runs through the block row by row: k / 2 picks the row, k % 2 the column.
                const cv::Vec3b p = rgb.at<cv::Vec3b>(2 * by + k / 2, 2 * bx + k % 2);
                r += p[0] / 4.0;
                g += p[1] / 4.0;
                b += p[2] / 4.0;
            }
            chromaPut(out, bx, by, byteRound(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
                      byteRound(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
        }
    return out;
}

}  // namespace

Bytes nv12Bytes(const cv::Mat& rgb)
{
    const std::size_t chroma = rgb.total();
    return yuv420Bytes(rgb, [&](Bytes& out, int bx, int by, unsigned char u, unsigned char v) {
        // A chroma row holds cols / 2 pairs, so it is as long as a luma row. In a 340 x 240
        // picture, block (3, 2) lands at 81600 + 680 + 6 = 82286.
        const std::size_t at = chroma + static_cast<std::size_t>(by) * rgb.cols + 2 * bx;
        out[at] = u;
        out[at + 1] = v;
    });
}

Bytes yu12Bytes(const cv::Mat& rgb)
{
    // Each chroma plane is a quarter of the luma plane: for 340 x 240, U starts at 81600 and V at
    // 102000.
    const std::size_t uPlane = rgb.total(), vPlane = uPlane + rgb.total() / 4;
    return yuv420Bytes(rgb, [&](Bytes& out, int bx, int by, unsigned char u, unsigned char v) {
        const std::size_t at = static_cast<std::size_t>(by) * (rgb.cols / 2) + bx;
        out[uPlane + at] = u;
        out[vPlane + at] = v;
    });
}
