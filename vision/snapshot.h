// The annotated snapshot: "img1.jpg" in the working directory.
#pragma once

#include <opencv2/core.hpp>

// The name the snapshot is written under; holds "img1.jpg" from the first
// snapshot on.
extern char jpegFileNameDebug[9];

// Compresses a packed image of 1 (grey) or 3 (red, green, blue) components,
// rows of imageWidth x components bytes with no gap, at quality jpegQuality.
// A file that cannot be created ends the process through errno_exit("jpeg").
void jpegWrite(unsigned char* img, int components, const char* filename, int imageWidth, int imageHeight);

// The last step of the frame handler: turns the 340 x 240 colour image by 180
// degrees in place and writes it to "img1.jpg". In a run of several frames
// (-n other than 1) the file is replaced whole: written as "img1.jpg.new",
// then renamed over it.
void snapshotWrite(cv::Mat& result);
