// The rig's pictures as the camera would see them: a red ball on a light
// floor, at the size the program asks for unless told otherwise (640 x 480).
#pragma once

#include <opencv2/core.hpp>

#include "settings/settings.h"

namespace rig {

constexpr int kPictureWidth = widthDefault;
constexpr int kPictureHeight = heightDefault;

// The floor alone, or with the ball's centre at column `ballX` (pixel
// centres at whole numbers, fractions drawn as such); a ball off the picture
// shows as much of it as falls inside.
cv::Mat floorPicture();
cv::Mat ballPicture(double ballX);

}  // namespace rig
