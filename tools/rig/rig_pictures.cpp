#include "rig_pictures.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace rig {

namespace {

constexpr int kBallRow = 250;
constexpr int kBallRadius = 50;
// Fractional bits of the ball's centre and radius: a bearing moves it by
// less than a pixel.
constexpr int kBallShift = 4;

}  // namespace

cv::Mat floorPicture()
{
    cv::Mat picture(kPictureHeight, kPictureWidth, CV_8UC3);
    // A faint gradient, lighter far away, as a floor under a ceiling light.
    for (int y = 0; y < picture.rows; ++y) {
        int level = 205 - y * 30 / picture.rows;
        picture.row(y).setTo(cv::Scalar(level - 10, level, level + 5));  // B, G, R
    }
    return picture;
}

cv::Mat ballPicture(double ballX)
{
    cv::Mat picture = floorPicture();
    const double scale = 1 << kBallShift;
    cv::circle(picture, cv::Point(static_cast<int>(std::lround(ballX * scale)), kBallRow << kBallShift),
               kBallRadius << kBallShift, cv::Scalar(30, 40, 200), cv::FILLED, cv::LINE_AA, kBallShift);
    return picture;
}

}  // namespace rig
