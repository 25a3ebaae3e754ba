// Camera frames drawn with OpenCV: a filled disc on a plain background, in
// the byte layouts that the frame handler takes.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

using Bytes = std::vector<unsigned char>;

// A camera picture of `size` (channel order red, green, blue) whose shrink to
// 340 x 240 shows a filled disc of `radius` around `centre`, both given in
// pixels of the 340 x 240 image: drawn as an ellipse that the unequal scales
// of the shrink turn round.
cv::Mat discImage(cv::Size size, cv::Point2f centre, float radius, cv::Scalar disc,
                  cv::Scalar background);

// 16-bit RGB 5:6:5, the high byte of each pixel first.
Bytes rgb565Bytes(const cv::Mat& rgb);
// Packed YUV 4:2:2 (Y0 U Y1 V), full-range luma, chroma of each pixel pair averaged.
Bytes yuyvBytes(const cv::Mat& rgb);
// 8-bit grey, the luma of each pixel.
Bytes greyBytes(const cv::Mat& rgb);
// 24-bit RGB and BGR, the picture's bytes and the same with red and blue swapped.
Bytes rgb24Bytes(const cv::Mat& rgb);
Bytes bgr24Bytes(const cv::Mat& rgb);
// Packed YUV 4:2:2 in the order U Y0 V Y1.
Bytes uyvyBytes(const cv::Mat& rgb);
// YUV 4:2:0 of an even size, chroma of each 2 x 2 block averaged: the luma
// plane, then U V pairs (NV12) or a plane of U and one of V (YU12).
Bytes nv12Bytes(const cv::Mat& rgb);
Bytes yu12Bytes(const cv::Mat& rgb);

// The rig's kind of camera picture, channel order red, green, blue: a light
// floor, lighter far away, and with a radius above 0 a red ball of `radius`
// around `centre` (pixels of `size`).
cv::Mat floorBallImage(cv::Size size, cv::Point centre, int radius);
