// Reads a snapshot back with libjpeg, for the tests.
#pragma once

#include <string>
#include <vector>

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

// A file's bytes; throws std::runtime_error when it cannot be read.
std::vector<unsigned char> fileBytes(const std::string& path);

// One marker segment of a JPEG file's headers: the marker (the byte after
// 0xFF) and what follows the segment's length field.
struct JpegSegment {
    unsigned char marker;
    std::vector<unsigned char> payload;
};

// The segments after the start-of-image marker, up to the first scan's
// header (start of scan, 0xDA) without it; ends early at bytes that are no
// segment.
std::vector<JpegSegment> jpegHeaderSegments(const std::vector<unsigned char>& file);
