/*
 * Defines the images that the handler's steps share and pass along.
 */
#include "vision/images.h"

cv::Mat frame;
cv::Mat frameResized;
cv::Mat gray;

void imagesCreate()
{
    frame.create(frameSize, CV_8UC3);
    frameResized.create(resizedSize, CV_8UC3);
    gray.create(resizedSize, CV_8UC1);
}
