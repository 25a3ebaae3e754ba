// The rig's pictures as the camera would see them: a red ball on a light
// floor, 640 x 480, the camera's default size.
#pragma once

#include <opencv2/core.hpp>

namespace rig {

constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;

// The floor alone, or with the ball's centre at column `ballX` (pixel
// centres at whole numbers, fractions drawn as such); a ball off the picture
// shows as much of it as falls inside.
cv::Mat floorPicture();
cv::Mat ballPicture(double ballX);

}  // namespace rig
