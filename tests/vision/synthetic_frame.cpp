#include "tests/vision/synthetic_frame.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/images.h"

cv::Mat discImage(cv::Size size, cv::Point2f centre, float radius, cv::Scalar disc,
                  cv::Scalar background)
{
    cv::Mat img(size, CV_8UC3, background);
    const double sx = size.width / double(resizedSize.width), sy = size.height / double(resizedSize.height);
    // Sub-pixel centre and axes: 8 fractional bits.
    const double fraction = 256.0;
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
            const int red = p[0] >> 3, green = p[1] >> 2, blue = p[2] >> 3;
            out.push_back(static_cast<unsigned char>((red << 3) | (green >> 3)));
            out.push_back(static_cast<unsigned char>(((green & 7) << 5) | blue));
        }
    }
    return out;
}

namespace {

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
        for (int x = 0; x + 1 < rgb.cols; x += 2) {
            const cv::Vec3b a = rgb.at<cv::Vec3b>(y, x), b = rgb.at<cv::Vec3b>(y, x + 1);
            const double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
            out.push_back(byteRound(luma(a)));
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
        const int level = 205 - y * 30 / img.rows;
        img.row(y).setTo(cv::Scalar(level + 5, level, level - 10));
    }
    if (radius > 0)
        cv::circle(img, centre, radius, cv::Scalar(200, 40, 30), cv::FILLED, cv::LINE_AA);
    return img;
}
