// The working images of the frame handler, their sizes, and their creation.
#pragma once

#include <opencv2/core.hpp>

#include "settings/settings.h"

// Fixed sizes, not the settings' current values. The 24-bit camera frame
// starts at the size the program asks for unless told otherwise; the frame
// handler gives it the negotiated size with every frame.
const cv::Size frameSize(widthDefault, heightDefault);
// The size every step after the conversion works at: the circle search, the
// marks and the snapshot. The circles' columns are in its pixels, and the
// steering stage's turn columns (link/steer.h) are set for its width.
const cv::Size resizedSize(340, 240);

extern cv::Mat frame;          // frameSize, 3 channels red, green, blue
extern cv::Mat frameResized;   // resizedSize, 3 channels
extern cv::Mat gray;           // resizedSize, 1 channel

// Creates the three working images at their sizes, as the run sequence does
// before capture starts.
void imagesCreate();
