// The frame handler in this process, on frames drawn with OpenCV, with the
// drive link on a pseudo-terminal: console lines, drive bytes, the working
// images and the snapshot.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "settings/settings.h"
#include "tests/support/console_capture.h"
#include "tests/support/subprocess.h"
#include "tests/vision/handler_fixture.h"
#include "tests/vision/jpeg_read.h"
#include "tests/vision/synthetic_frame.h"
#include "vision/convert.h"
#include "vision/frame_handler.h"

namespace {

const std::string kStop = "D,0,0\r\n";
const std::string kLeft = "D,-200,200\r\n";
const std::string kRight = "D,200,-200\r\n";
// A coloured disc: the grey copy shows whether blue or red weighs 0.299.
const cv::Scalar kDisc(40, 200, 250);
const cv::Scalar kBackground(30, 30, 30);

enum Format { kRgb565 = 0, kYuyv = 1, kGrey = 2 };

Bytes rawFrame(Format format, const cv::Mat& picture)
{
    switch (format) {
    case kRgb565: return rgb565Bytes(picture);
    case kYuyv: return yuyvBytes(picture);
    case kGrey: return greyBytes(picture);
    }
    return {};
}

// The target line as the handler printed it.
struct TargetLine {
    bool found = false;
    float x = 0, y = 0, r = 0;
};

// "X = 70.25, Y = 120, R = 35.5": each value in the default float format of
// the standard streams (%g: six significant digits, no trailing zeros).
TargetLine targetLineParse(const std::string& line)
{
    static const std::regex pattern("X = (\\S+), Y = (\\S+), R = (\\S+)");
    std::smatch m;
    TargetLine t;
    if (!std::regex_match(line, m, pattern))
        return t;
    float* values[] = {&t.x, &t.y, &t.r};
    for (int i = 0; i < 3; ++i) {
        *values[i] = std::stof(m[i + 1].str());
        char again[32];
        snprintf(again, sizeof again, "%g", static_cast<double>(*values[i]));
        if (m[i + 1].str() != again)
            return t;
    }
    t.found = true;
    return t;
}

// What one call of the handler left behind.
struct HandlerRun {
    ConsoleText console;
    std::string serial;
    cv::Mat shrunk;   // frameResized
    cv::Mat grey;     // gray
    JpegImage snapshot;
};

class FrameHandler : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        jpegQuality = 100;   // the marks survive compression almost unchanged
    }

    // The raw frame lives in a buffer of exactly its size: a read past it
    // shows in the sanitizer build.
    HandlerRun handle(Format format, cv::Size size, const Bytes& raw)
    {
        width = size.width;
        height = size.height;
        input_format = format;
        HandlerRun run;
        run.console = consoleCapture([&] { imageProcess(raw.data()); });
        run.serial = peer.receiveAll(0.05);
        run.shrunk = frameResized.clone();
        run.grey = gray.clone();
        run.snapshot = jpegRead("img1.jpg");
        return run;
    }
};

// The shrunk image that a frame should give: the raw frame converted as a
// picture of its own size, then shrunk bilinearly to 340 x 240.
cv::Mat shrunkExpected(Format format, cv::Size size, const Bytes& raw)
{
    cv::Mat rgb(size, CV_8UC3);
    if (format == kRgb565)
        RGB565toRGB888(size.width, size.height, raw.data(), rgb.data);
    else if (format == kYuyv)
        YUV422toRGB888(size.width, size.height, raw.data(), rgb.data);
    else
        GREYtoRGB888(size.width, size.height, raw.data(), rgb.data);
    cv::Mat shrunk;
    cv::resize(rgb, shrunk, {340, 240}, 0, 0, cv::INTER_LINEAR);
    return shrunk;
}

// The snapshot an annotated image gives: marks in the circle colour, then in
// the target colour, at the rounded centre and radius; turned by 180 degrees.
cv::Mat snapshotExpected(const cv::Mat& shrunk, const TargetLine* target, cv::Point shift = {},
                         int radiusChange = 0, bool targetGreen = true)
{
    cv::Mat img = shrunk.clone();
    if (target) {
        const cv::Point centre(cvRound(target->x) + shift.x, cvRound(target->y) + shift.y);
        const int radius = cvRound(target->r) + radiusChange;
        for (const cv::Scalar& colour : {cv::Scalar(0, 0, 255, 0), cv::Scalar(0, 255, 0, 0)}) {
            if (colour[1] == 255 && !targetGreen)
                continue;
            cv::circle(img, centre, 3, colour, cv::FILLED, cv::LINE_8, 0);
            cv::circle(img, centre, radius, colour, 3, cv::LINE_8, 0);
        }
    }
    cv::flip(img, img, -1);
    return img;
}

// Mean absolute difference of the luma of two images within the ring and dot
// of a mark (in snapshot coordinates), where a misplaced mark shows. Luma,
// because the snapshot keeps it nearly exact at quality 100 while it halves
// the colour resolution: the green (luma 150) and blue (29) marks still differ.
double markDifference(const cv::Mat& a, const cv::Mat& b, const TargetLine& t)
{
    cv::Mat mask(a.size(), CV_8UC1, cv::Scalar(0));
    const cv::Point centre(339 - cvRound(t.x), 239 - cvRound(t.y));
    cv::circle(mask, centre, cvRound(t.r) + 5, cv::Scalar(255), cv::FILLED);
    cv::circle(mask, centre, std::max(cvRound(t.r) - 5, 6), cv::Scalar(0), cv::FILLED);
    cv::circle(mask, centre, 5, cv::Scalar(255), cv::FILLED);
    cv::Mat lumaA, lumaB, diff;
    cv::cvtColor(a, lumaA, cv::COLOR_RGB2GRAY);
    cv::cvtColor(b, lumaB, cv::COLOR_RGB2GRAY);
    cv::absdiff(lumaA, lumaB, diff);
    return cv::mean(diff, mask)[0];
}

struct HandlerCase {
    const char* name;
    Format format;
    cv::Size size;
    bool disc;
    cv::Point2f centre;      // in the 340 x 240 image
    float radius;
    const char* turnLine;    // nullptr: none
    std::string serial;
};

void PrintTo(const HandlerCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameHandlerCases : public FrameHandler, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(FrameHandlerCases, LinesBytesImagesAndSnapshot)
{
    const HandlerCase& c = GetParam();
    const cv::Mat picture = c.disc ? discImage(c.size, c.centre, c.radius, kDisc, kBackground)
                                   : cv::Mat(c.size, CV_8UC3, kBackground);
    const Bytes raw = rawFrame(c.format, picture);
    const HandlerRun run = handle(c.format, c.size, raw);

    // The working images: the frame at its own size, shrunk, then grey.
    const cv::Mat shrunk = shrunkExpected(c.format, c.size, raw);
    EXPECT_EQ(cv::norm(run.shrunk, shrunk, cv::NORM_INF), 0.0);
    cv::Mat grey;
    cv::cvtColor(shrunk, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::norm(run.grey, grey, cv::NORM_INF), 0.0);

    ASSERT_EQ(run.snapshot.width, 340);
    ASSERT_EQ(run.snapshot.height, 240);
    ASSERT_EQ(run.snapshot.components, 3);
    EXPECT_TRUE(run.snapshot.baseline);
    EXPECT_EQ(run.serial, c.serial);

    if (!c.disc) {
        EXPECT_EQ(run.console.out, "Circles detected: 0\n");
        EXPECT_EQ(run.console.err, "No cirlces detected!\n");
        cv::Mat plain;
        cv::flip(shrunk, plain, -1);
        EXPECT_LT(cv::norm(run.snapshot.pixels, plain, cv::NORM_L1) / plain.total() / 3, 1.0);
        return;
    }

    EXPECT_EQ(run.console.out, "Circles detected: 1\n");
    const std::vector<std::string> err = linesOf(run.console.err);
    ASSERT_GE(err.size(), 2u) << run.console.err;
    EXPECT_EQ(err[0], "One or more circle detected!");
    const TargetLine t = targetLineParse(err[1]);
    ASSERT_TRUE(t.found) << err[1];
    EXPECT_NEAR(t.x, c.centre.x, 2.5);
    EXPECT_NEAR(t.y, c.centre.y, 2.5);
    EXPECT_NEAR(t.r, c.radius, 2.5);
    std::vector<std::string> rest(err.begin() + 2, err.end());
    EXPECT_EQ(rest, c.turnLine ? std::vector<std::string>{c.turnLine} : std::vector<std::string>{});

    // Green marks at the rounded centre and radius; anything else fits worse.
    const double fit = markDifference(run.snapshot.pixels, snapshotExpected(shrunk, &t), t);
    EXPECT_LT(fit, 2.5);
    const struct {
        const char* what;
        cv::Mat img;
    } worse[] = {
        {"one column off", snapshotExpected(shrunk, &t, {1, 0})},
        {"one row off", snapshotExpected(shrunk, &t, {0, 1})},
        {"radius one more", snapshotExpected(shrunk, &t, {}, 1)},
        {"left in the circle colour", snapshotExpected(shrunk, &t, {}, 0, false)},
        {"not turned", [&] { cv::Mat m; cv::flip(snapshotExpected(shrunk, &t), m, -1); return m; }()},
    };
    for (const auto& w : worse)
        EXPECT_GT(markDifference(run.snapshot.pixels, w.img, t), 3 * fit + 5) << w.what;
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameHandlerCases, ::testing::Values(
    HandlerCase{"NoCircle", kRgb565, {640, 480}, false, {}, 0, nullptr, kStop},
    HandlerCase{"LeftOf130", kRgb565, {640, 480}, true, {70.3f, 120.6f}, 35, "turn right", kRight + kStop},
    HandlerCase{"RightOf210", kRgb565, {640, 480}, true, {270.6f, 100.2f}, 42, "turn left", kLeft + kStop},
    HandlerCase{"Centred", kRgb565, {640, 480}, true, {170.4f, 130.3f}, 50, nullptr, kStop},
    HandlerCase{"YuyvLeft", kYuyv, {640, 480}, true, {60.7f, 110.4f}, 30, "turn right", kRight + kStop},
    HandlerCase{"YuyvNoCircle", kYuyv, {640, 480}, false, {}, 0, nullptr, kStop},
    HandlerCase{"GreyRight", kGrey, {640, 480}, true, {280.2f, 140.7f}, 38, "turn left", kLeft + kStop},
    HandlerCase{"Rgb565At320x240", kRgb565, {320, 240}, true, {168.6f, 118.3f}, 45, nullptr, kStop},
    HandlerCase{"YuyvAt1280x720", kYuyv, {1280, 720}, true, {75.4f, 125.8f}, 40, "turn right", kRight + kStop},
    HandlerCase{"GreyAt320x240", kGrey, {320, 240}, true, {265.3f, 90.6f}, 33, "turn left", kLeft + kStop},
    HandlerCase{"GreyAt1280x720NoCircle", kGrey, {1280, 720}, false, {}, 0, nullptr, kStop}),
    [](const ::testing::TestParamInfo<HandlerCase>& param) { return std::string(param.param.name); });

// Two circles: every circle is marked in the circle colour, which shows as
// blue, and the target, the larger, over that in green.
TEST_F(FrameHandler, TwoCirclesTheLargerIsTheGreenTarget)
{
    cv::Mat picture = discImage({640, 480}, {250.4f, 120.3f}, 50, kDisc, kBackground);
    const cv::Mat small = discImage({640, 480}, {70.6f, 150.2f}, 22, kDisc, kBackground);
    cv::max(picture, small, picture);
    const HandlerRun run = handle(kRgb565, {640, 480}, rawFrame(kRgb565, picture));

    EXPECT_EQ(run.console.out, "Circles detected: 2\n");
    const std::vector<std::string> err = linesOf(run.console.err);
    ASSERT_EQ(err.size(), 3u) << run.console.err;
    const TargetLine t = targetLineParse(err[1]);
    ASSERT_TRUE(t.found) << err[1];
    EXPECT_NEAR(t.x, 250.4f, 2.5);
    EXPECT_NEAR(t.r, 50, 2.5);
    EXPECT_EQ(err[2], "turn left");
    EXPECT_EQ(run.serial, kLeft + kStop);

    // The centre dots, in the turned snapshot.
    const cv::Vec3b target = run.snapshot.pixels.at<cv::Vec3b>(239 - 120, 339 - 250);
    const cv::Vec3b other = run.snapshot.pixels.at<cv::Vec3b>(239 - 150, 339 - 71);
    EXPECT_TRUE(target[1] > target[0] + 120 && target[1] > target[2] + 120) << target;
    EXPECT_TRUE(other[2] > other[0] + 120 && other[2] > other[1] + 120) << other;
}

// Frame after frame the handler starts afresh: the second frame's lines,
// bytes and snapshot know nothing of the first's circle. (OpenCV's search
// leaves its output untouched when it finds nothing.)
TEST_F(FrameHandler, EachFrameStandsAlone)
{
    const cv::Mat withDisc = discImage({640, 480}, {70.3f, 120.6f}, 35, kDisc, kBackground);
    const HandlerRun first = handle(kYuyv, {640, 480}, rawFrame(kYuyv, withDisc));
    ASSERT_EQ(first.serial, kRight + kStop);

    const cv::Mat empty(480, 640, CV_8UC3, kBackground);
    const HandlerRun second = handle(kYuyv, {640, 480}, rawFrame(kYuyv, empty));
    EXPECT_EQ(second.console.out, "Circles detected: 0\n");
    EXPECT_EQ(second.console.err, "No cirlces detected!\n");
    EXPECT_EQ(second.serial, kStop);
    cv::Mat plain;
    cv::flip(second.shrunk, plain, -1);
    EXPECT_LT(cv::norm(second.snapshot.pixels, plain, cv::NORM_L1) / plain.total() / 3, 1.0);
}

// Nothing the handler could read: a format that capture never hands over,
// or no pixels at all. The frame is taken as black (the null frame proves
// that nothing is read): no circle, the stop command only.
TEST_F(FrameHandler, NothingToReadGivesABlackFrame)
{
    const struct {
        int format;
        int w, h;
    } cases[] = {{8, 640, 480}, {-1, 640, 480}, {kRgb565, 0, 480}, {kYuyv, 640, 0}, {kGrey, -4, 480}};
    for (const auto& c : cases) {
        width = c.w;
        height = c.h;
        input_format = c.format;
        const ConsoleText console = consoleCapture([] { imageProcess(nullptr); });
        EXPECT_EQ(console.out, "Circles detected: 0\n") << c.format << " " << c.w << "x" << c.h;
        EXPECT_EQ(console.err, "No cirlces detected!\n");
        EXPECT_EQ(peer.receiveAll(0.05), kStop);
        const JpegImage jpeg = jpegRead("img1.jpg");
        EXPECT_EQ(jpeg.width, 340);
        EXPECT_EQ(cv::norm(jpeg.pixels, cv::NORM_INF), 0.0);
    }
}

}  // namespace
