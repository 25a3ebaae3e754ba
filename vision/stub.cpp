// Placeholder until the frame handler is built: it refuses to run.
#include <cstdio>
#include <cstdlib>

#include "vision/frame_handler.h"

cv::Mat frame;
cv::Mat frameResized;
cv::Mat gray;

void imageProcess(const void*)
{
    fputs("frame handler is not built yet\n", stderr);
    exit(EXIT_FAILURE);
}
