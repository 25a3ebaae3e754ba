#include "vision/frame_handler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "link/steer.h"
#include "settings/settings.h"
#include "vision/pixel_formats.h"
#include "vision/snapshot.h"
#include "vision/target.h"

namespace {

// Channel order red, green, blue: the circle colour shows as blue.
const cv::Scalar kCircleColour(0, 0, 255, 0);
const cv::Scalar kTargetColour(0, 255, 0, 0);

// Kept from frame to frame: each frame reuses their memory, so a run of any
// length stays at the size of the first frame.
cv::Mat result;
std::vector<cv::Vec3f> circles;

// The raw frame with its rows packed, for the conversions that cannot go
// row by row; kept from frame to frame like `result`.
std::vector<unsigned char> packedFrame;

// `frame` holds no pixels of its own but the camera's packed 24-bit RGB.
bool frameBorrowed = false;

// The planes of a frame laid out as `given`, copied without their gaps into
// the layout `packed`.
const unsigned char* planesPacked(const unsigned char* src, const FrameLayout& given, const FrameLayout& packed)
{
    packedFrame.resize(static_cast<std::size_t>(packed.bytes));
    for (std::size_t p = 0; p < packed.count; ++p) {
        const PlaneLayout& from = given.planes[p];
        const PlaneLayout& to = packed.planes[p];
        for (uint64_t row = 0; row < to.rows; ++row)
            std::memcpy(&packedFrame[static_cast<std::size_t>(to.offset + to.stride * row)],
                        src + from.offset + from.stride * row, static_cast<std::size_t>(to.rowBytes));
    }
    return packedFrame.data();
}

// Whether the frame lies where the conversion reads it: every plane at the
// same place, and rows the same distance apart wherever a plane has two.
bool layoutsAgree(const FrameLayout& given, const FrameLayout& packed)
{
    for (std::size_t p = 0; p < packed.count; ++p) {
        const PlaneLayout& a = given.planes[p];
        const PlaneLayout& b = packed.planes[p];
        if (a.offset != b.offset || (b.rows > 1 && a.stride != b.stride))
            return false;
    }
    return true;
}

// Rows with a gap after them: each row converted on its own gives the bytes
// of the packed frame, except for a format that must see the whole frame at
// an odd width, and for one with planes of chroma: that frame is packed first
// and converted whole.
void paddedConvert(const PixelFormat& format, const unsigned char* src, const FrameLayout& given,
                   const FrameLayout& packed)
{
    if (format.chroma != ChromaPlanes::None || (format.wholeFrameAtOddWidth && width % 2 != 0)) {
        format.convert(width, height, planesPacked(src, given, packed), frame.data);
        return;
    }
    for (int row = 0; row < height; ++row)
        format.convert(width, 1, src + given.planes[0].stride * static_cast<std::size_t>(row), frame.ptr(row));
}

}  // namespace

void frameConvert(const void* p, unsigned int bytesPerLine)
{
    if (width <= 0 || height <= 0) {
        frame.release();
        return;
    }
    const PixelFormat* format = pixelFormatOf(input_format);
    const auto* src = static_cast<const unsigned char*>(p);
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    // A stride too short for a row means packed rows.
    const uint64_t stride = format && bytesPerLine >= rowBytesMinimum(*format, w) ? bytesPerLine : 0;
    const FrameLayout packed = format ? frameLayoutOf(*format, w, h, 0) : FrameLayout{};
    const FrameLayout given = format ? frameLayoutOf(*format, w, h, stride) : FrameLayout{};
    if (format && format->convert == RGB24toRGB888 && layoutsAgree(given, packed)) {
        // Packed 24-bit RGB is the image already: used where it lies, in the
        // buffer that stays the handler's until it returns.
        frame = cv::Mat(height, width, CV_8UC3, const_cast<unsigned char*>(src));
        frameBorrowed = true;
        return;
    }
    // The last frame's image may have lain in a camera buffer: this one has
    // memory of its own.
    if (frameBorrowed)
        frame.release();
    frameBorrowed = false;
    frame.create(height, width, CV_8UC3);
    if (!frame.isContinuous())
        frame = cv::Mat(height, width, CV_8UC3);

    if (!format) {
        // Never handed to us by capture; a black frame finds no circle and
        // so never drives.
        frame.setTo(cv::Scalar::all(0));
        return;
    }
    if (layoutsAgree(given, packed))
        format->convert(width, height, src, frame.data);
    else
        paddedConvert(*format, src, given, packed);
}

namespace {

void frameShrink()
{
    if (frame.empty()) {
        frameResized.create(resizedSize, CV_8UC3);
        frameResized.setTo(cv::Scalar::all(0));
        return;
    }
    cv::resize(frame, frameResized, resizedSize, 0, 0, cv::INTER_LINEAR);
}

// The blue-green-red code on a red-green-blue image, as the program has
// always made its grey: red weighs 0.114 and blue 0.299.
void grayMake()
{
    cv::cvtColor(frameResized, gray, cv::COLOR_BGR2GRAY);
}

// The search leaves its output as it was when it finds nothing: the last
// frame's circles must not survive into this one.
void circlesFind()
{
    circles.clear();
    cv::HoughCircles(gray, circles, cv::HOUGH_GRADIENT, 2.0, 50.0, 100.0, 40.0, 10, 120);
}

void circlesCountReport()
{
    std::cout << "Circles detected: " << circles.size() << std::endl;
}

void circleMark(const cv::Vec3f& c, const cv::Scalar& colour)
{
    const cv::Point centre(cvRound(c[0]), cvRound(c[1]));
    cv::circle(result, centre, 3, colour, cv::FILLED, cv::LINE_8, 0);
    cv::circle(result, centre, cvRound(c[2]), colour, 3, cv::LINE_8, 0);
}

void circlesMark()
{
    for (const cv::Vec3f& c : circles)
        circleMark(c, kCircleColour);
}

// Reports the target, marks it and steers towards it; with no circle, stops.
void targetHandle(int maxRadiusIndex)
{
    if (circles.empty()) {
        // "cirlces" is intended: scripts that watch the output match this exact line.
        std::cerr << "No cirlces detected!" << std::endl;
        targetSteer(nullptr);
        return;
    }
    std::cerr << "One or more circle detected!" << std::endl;
    const cv::Vec3f& target = circles[static_cast<std::size_t>(maxRadiusIndex)];
    const DetectedCircle point{target[0], target[1], target[2]};
    std::cerr << "X = " << point.x << ", Y = " << point.y << ", R = " << point.r << std::endl;
    circleMark(target, kTargetColour);
    targetSteer(&point);
}

}  // namespace

void imageThreadsLimit()
{
    cv::setNumThreads(1);
}

void imageProcess(const void* p, unsigned int bytesPerLine)
{
    frameConvert(p, bytesPerLine);
    frameShrink();
    grayMake();
    circlesFind();
    frameResized.copyTo(result);
    circlesCountReport();
    circlesMark();
    targetHandle(targetChoose(circles));
    snapshotWrite(result);
}
