// Reads a snapshot back with libjpeg, for the tests.
#pragma once

#include <string>

#include <opencv2/core.hpp>

struct JpegImage {
    int width = 0;
    int height = 0;
    int components = 0;
    bool baseline = false;   // a baseline frame header (SOF0) and no other kind
    cv::Mat pixels;          // CV_8UC3 red, green, blue, or CV_8UC1
};

// Throws std::runtime_error when the file is missing or not a JPEG file.
JpegImage jpegRead(const std::string& path);
