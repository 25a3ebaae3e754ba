#include "vision/frame_handler.h"

#include <iostream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/settings.h"
#include "link/steer.h"
#include "vision/convert.h"
#include "vision/snapshot.h"
#include "vision/target.h"

cv::Mat frame;
cv::Mat frameResized;
cv::Mat gray;

namespace {

const cv::Size kResizedSize(340, 240);
// Channel order red, green, blue: the circle colour shows as blue.
const cv::Scalar kCircleColour(0, 0, 255, 0);
const cv::Scalar kTargetColour(0, 255, 0, 0);

// Kept from frame to frame: each frame reuses their memory, so a run of any
// length stays at the size of the first frame.
cv::Mat result;
std::vector<cv::Vec3f> circles;
DetectedCircle point;

// Fills `frame` with the 24-bit form of the raw frame, at the negotiated size
// with rows of width x 3 bytes, so that no size reads past the buffer.
void frameConvert(const void* p)
{
    if (width <= 0 || height <= 0) {
        frame.release();
        return;
    }
    frame.create(height, width, CV_8UC3);
    if (!frame.isContinuous())
        frame = cv::Mat(height, width, CV_8UC3);

    const auto* src = static_cast<const unsigned char*>(p);
    switch (input_format) {
    case 0:
        RGB565toRGB888(width, height, src, frame.data);
        break;
    case 1:
        YUV422toRGB888(width, height, src, frame.data);
        break;
    case 2:
        GREYtoRGB888(width, height, src, frame.data);
        break;
    default:
        // Never handed to us by capture; a black frame finds no circle and
        // so never drives.
        frame.setTo(cv::Scalar::all(0));
        break;
    }
}

void frameShrink()
{
    if (frame.empty()) {
        frameResized.create(kResizedSize, CV_8UC3);
        frameResized.setTo(cv::Scalar::all(0));
        return;
    }
    cv::resize(frame, frameResized, kResizedSize, 0, 0, cv::INTER_LINEAR);
}

void circleMark(const cv::Vec3f& c, const cv::Scalar& colour)
{
    const cv::Point centre(cvRound(c[0]), cvRound(c[1]));
    cv::circle(result, centre, 3, colour, cv::FILLED, cv::LINE_8, 0);
    cv::circle(result, centre, cvRound(c[2]), colour, 3, cv::LINE_8, 0);
}

}  // namespace

void imageThreadsLimit()
{
    cv::setNumThreads(1);
}

void imageProcess(const void* p)
{
    frameConvert(p);
    frameShrink();
    // The blue-green-red code on a red-green-blue image, as the program has
    // always made its grey: red weighs 0.114 and blue 0.299.
    cv::cvtColor(frameResized, gray, cv::COLOR_BGR2GRAY);
    // The search leaves its output as it was when it finds nothing: the last
    // frame's circles must not survive into this one.
    circles.clear();
    cv::HoughCircles(gray, circles, cv::HOUGH_GRADIENT, 2.0, 50.0, 100.0, 40.0, 10, 120);
    frameResized.copyTo(result);

    std::cout << "Circles detected: " << circles.size() << std::endl;

    for (const cv::Vec3f& c : circles)
        circleMark(c, kCircleColour);
    const int maxRadiusIndex = targetChoose(circles);

    if (circles.empty()) {
        std::cerr << "No cirlces detected!" << std::endl;
        targetSteer(nullptr);
    } else {
        std::cerr << "One or more circle detected!" << std::endl;
        const cv::Vec3f& target = circles[static_cast<std::size_t>(maxRadiusIndex)];
        point = DetectedCircle{target[0], target[1], target[2]};
        std::cerr << "X = " << point.x << ", Y = " << point.y << ", R = " << point.r << std::endl;
        circleMark(target, kTargetColour);
        targetSteer(&point);
    }

    snapshotWrite(result);
}
