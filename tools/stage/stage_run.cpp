// Runs one stage of the frame handler on a 640 x 480 camera frame a given
// number of times, for counting its instructions from outside: the count of
// a run of 11 less that of a run of 1 is ten times the stage's own.
//
//   stage-run STAGE FORMAT PICTURE TIMES
//
// STAGE: convert (the handler's conversion step: packed 24-bit RGB is used
// where it lies), opencv-convert (cv::cvtColor on
// the same frame), resize, grey, circles, marks (copy and circle marks),
// snapshot (flip and JPEG), process (the whole imageProcess), none.
// FORMAT: yuyv, rgb565, grey, rgb24, bgr24, uyvy, nv12, yu12. PICTURE: ball, no-ball.
// Every stage but the one chosen runs once, before the repetitions; the
// snapshot lands in the working directory.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "link/steer.h"
#include "settings/settings.h"
#include "tests/vision/synthetic_frame.h"
#include "vision/frame_handler.h"
#include "vision/pixel_formats.h"
#include "vision/snapshot.h"
#include "vision/target.h"

// The handler without the steering stage's pause and serial port: what is
// counted is the vision work.
void targetSteer(const DetectedCircle*) {}

namespace {

// The rig's sample pictures: a red ball in the middle of a light floor, and
// the floor alone.
cv::Mat pictureRgb(const std::string& name)
{
    if (name == "ball")
        return floorBallImage(frameSize, {320, 250}, 50);
    if (name == "no-ball")
        return floorBallImage(frameSize, {0, 0}, 0);
    return cv::Mat();
}

struct Format {
    int inputFormat;
    Bytes (*bytes)(const cv::Mat& rgb);
    int openCvType;
    int openCvCode;
    int openCvRowsTimesTwo;  // rows of OpenCV's input, twice over (4:2:0 planes: 3 x height)
};

const std::map<std::string, Format>& formats()
{
    // OpenCV takes its 5:6:5 pixels low byte first; the layout makes no
    // difference to the work.
    // and OpenCV has no RGB to RGB: the swap of red and blue stands in.
    const int rows = 2 * frameSize.height, planes = 3 * frameSize.height;
    static const std::map<std::string, Format> all = {
        {"rgb565", {0, rgb565Bytes, CV_8UC2, cv::COLOR_BGR5652RGB, rows}},
        {"yuyv", {1, yuyvBytes, CV_8UC2, cv::COLOR_YUV2RGB_YUYV, rows}},
        {"grey", {2, greyBytes, CV_8UC1, cv::COLOR_GRAY2RGB, rows}},
        {"rgb24", {3, rgb24Bytes, CV_8UC3, cv::COLOR_BGR2RGB, rows}},
        {"bgr24", {4, bgr24Bytes, CV_8UC3, cv::COLOR_BGR2RGB, rows}},
        {"uyvy", {5, uyvyBytes, CV_8UC2, cv::COLOR_YUV2RGB_UYVY, rows}},
        {"nv12", {6, nv12Bytes, CV_8UC1, cv::COLOR_YUV2RGB_NV12, planes}},
        {"yu12", {7, yu12Bytes, CV_8UC1, cv::COLOR_YUV2RGB_I420, planes}},
    };
    return all;
}

void circleMark(cv::Mat& result, const cv::Vec3f& c, const cv::Scalar& colour)
{
    const cv::Point centre(cvRound(c[0]), cvRound(c[1]));
    cv::circle(result, centre, 3, colour, cv::FILLED, cv::LINE_8, 0);
    cv::circle(result, centre, cvRound(c[2]), colour, 3, cv::LINE_8, 0);
}

// The handler's marks: every circle in blue, the target once more in green.
void circlesMark(cv::Mat& result, const std::vector<cv::Vec3f>& circles)
{
    for (const cv::Vec3f& c : circles)
        circleMark(result, c, cv::Scalar(0, 0, 255, 0));
    if (!circles.empty())
        circleMark(result, circles[static_cast<std::size_t>(targetChoose(circles))], cv::Scalar(0, 255, 0, 0));
}

int usage()
{
    fprintf(stderr,
            "usage: stage-run convert|opencv-convert|resize|grey|circles|marks|snapshot|process|none "
            "yuyv|rgb565|grey|rgb24|bgr24|uyvy|nv12|yu12 ball|no-ball TIMES\n");
    return 2;
}

// The handler's console lines go where they cost what they cost on a
// terminal nobody reads.
bool consoleSilence()
{
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0)
        return false;
    const bool ok = dup2(null, STDOUT_FILENO) >= 0 && dup2(null, STDERR_FILENO) >= 0;
    close(null);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return usage();
    const std::string stage = argv[1];
    const auto format = formats().find(argv[2]);
    const cv::Mat rgb = pictureRgb(argv[3]);
    char* end = nullptr;
    const long times = strtol(argv[4], &end, 10);
    if (format == formats().end() || rgb.empty() || *end != '\0' || times < 0)
        return usage();
    const Format& f = format->second;

    imageThreadsLimit();
    width = frameSize.width;
    height = frameSize.height;
    input_format = f.inputFormat;
    imagesCreate();
    const Bytes raw = f.bytes(rgb);
    const cv::Mat rawMat(f.openCvRowsTimesTwo / 2, frameSize.width, f.openCvType, const_cast<unsigned char*>(raw.data()));
    cv::Mat openCvFrame, result;
    std::vector<cv::Vec3f> circles;

    const std::map<std::string, std::function<void()>> stages = {
        {"convert", [&] { frameConvert(raw.data(), 0); }},
        {"opencv-convert", [&] { cv::cvtColor(rawMat, openCvFrame, f.openCvCode); }},
        {"resize", [&] { cv::resize(frame, frameResized, resizedSize, 0, 0, cv::INTER_LINEAR); }},
        {"grey", [&] { cv::cvtColor(frameResized, gray, cv::COLOR_BGR2GRAY); }},
        {"circles",
         [&] {
             circles.clear();
             cv::HoughCircles(gray, circles, cv::HOUGH_GRADIENT, 2.0, 50.0, 100.0, 40.0, 10, 120);
         }},
        {"marks",
         [&] {
             frameResized.copyTo(result);
             circlesMark(result, circles);
         }},
        {"snapshot", [&] { snapshotWrite(result); }},
        {"process", [&] { imageProcess(raw.data()); }},
        {"none", [] {}},
    };
    const auto chosen = stages.find(stage);
    if (chosen == stages.end())
        return usage();
    if (!consoleSilence()) {
        perror("/dev/null");
        return 1;
    }

    // The stages of the handler before the chosen one, once, so that it
    // works on the data it sees in the program.
    const std::vector<std::string> handler = {"convert", "resize", "grey", "circles", "marks", "snapshot"};
    const auto position = std::find(handler.begin(), handler.end(), stage);
    for (auto before = handler.begin(); position != handler.end() && before != position; ++before)
        stages.at(*before)();
    for (long i = 0; i < times; ++i)
        chosen->second();
    return 0;
}
