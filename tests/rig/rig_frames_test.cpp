// The rig's frames survive the program's conversion: a picture that goes
// through the emulated camera in each format and back through the program's
// conversion comes out as it went in, within the format's quantisation.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/rig/rig_test_support.h"
#include "tests/support/temp_dir.h"

#include "vision/convert.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Random colours, each shared by a block of 2 x 2 pixels so that the shared
// chroma of 4:2:2 and 4:2:0 loses nothing: what remains is pure quantisation.
cv::Mat blockPicture()
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    cv::Mat rgb(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2) {
            cv::Vec3b c(static_cast<uchar>(byte(rng)), static_cast<uchar>(byte(rng)), static_cast<uchar>(byte(rng)));
            rgb(cv::Rect(x, y, 2, 2)).setTo(cv::Scalar(c[0], c[1], c[2]));
        }
    return rgb;
}

void pngWrite(const std::string& path, const cv::Mat& rgb)
{
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    ASSERT_TRUE(cv::imwrite(path, bgr));
}

void ppmWrite(const std::string& path, const cv::Mat& rgb)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n# rig test\n" << rgb.cols << " " << rgb.rows << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data), static_cast<std::streamsize>(rgb.total() * 3));
}

std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One frame of the given format from the picture, as the program would
// receive it through memory-mapped buffers (or read(), with readCall).
std::vector<unsigned char> frameCapture(const TempDir& dir, const std::string& picture, const std::string& format,
                                        int w, int h, const Knobs& extra = {}, bool readCall = false)
{
    std::string dump = dir.file("frame-" + format + (readCall ? "-read" : "") + ".raw");
    std::vector<std::string> steps = {"open", "sfmt:" + std::to_string(w) + ":" + std::to_string(h) + ":" + format};
    if (readCall)
        steps = steps + std::vector<std::string>{"read:10000000"};
    else
        steps = steps + std::vector<std::string>{"reqbufs:mmap:1", "mmap:0", "qbuf:0", "streamon", "dqbuf"};
    steps.push_back("dump:" + dump);
    Knobs knobs = extra;
    if (!picture.empty())
        knobs.push_back({"RIG_IMAGE", picture});
    ProcessResult r = probeRun(steps, knobs);
    EXPECT_EQ(r.status, 0) << r.err;
    return fileBytes(dump);
}

// Each format's conversion and the bytes of a frame of w x h (even) pixels.
struct FormatUse {
    const char* fourcc;
    ConversionFunction convert;
    double bytesPerPixel;
};

const FormatUse kFormatUses[] = {
    {"RGBP", RGB565toRGB888, 2}, {"YUYV", YUV422toRGB888, 2}, {"GREY", GREYtoRGB888, 1},
    {"RGB3", RGB24toRGB888, 3},  {"BGR3", BGR24toRGB888, 3},  {"UYVY", UYVYtoRGB888, 2},
    {"NV12", NV12toRGB888, 1.5}, {"YU12", YUV420toRGB888, 1.5},
};

cv::Mat programConvert(const std::vector<unsigned char>& frame, const std::string& format, int w, int h)
{
    cv::Mat rgb(h, w, CV_8UC3, cv::Scalar::all(0));
    for (const FormatUse& use : kFormatUses) {
        if (format != use.fourcc)
            continue;
        const auto needed = static_cast<size_t>(w * h * use.bytesPerPixel);
        if (frame.size() < needed) {
            ADD_FAILURE() << format << " frame of " << frame.size() << " bytes, need " << needed;
            return rgb;
        }
        use.convert(w, h, frame.data(), rgb.data);
        return rgb;
    }
    ADD_FAILURE() << "no conversion for " << format;
    return rgb;
}

// The largest difference the format's quantisation allows for each channel
// value: RGB 5:6:5 keeps 5, 6 and 5 bits (the program leaves the low bits
// zero, so the top values lose most); YUYV rounds Y, U and V to bytes and the
// program truncates.
int allowedError(const std::string& format, int channel, int value)
{
    if (format == "RGBP") {
        int top = channel == 1 ? 252 : 248;
        int half = channel == 1 ? 2 : 4;
        return value > top ? value - top : half;
    }
    if (format == "RGB3" || format == "BGR3")
        return 0;
    return 2;
}

struct RoundTrip {
    std::string format;
    bool ppm;
    bool readCall;
};

void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.format << (c.ppm ? " from PPM" : " from PNG") << (c.readCall ? " by read()" : " by mmap");
}

class RigRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(RigRoundTrip, ColourPictureComesBackWithinQuantisation)
{
    const RoundTrip& c = GetParam();
    TempDir dir("rig-frames");
    cv::Mat picture = blockPicture();
    std::string path = dir.file(c.ppm ? "picture.ppm" : "picture.png");
    if (c.ppm)
        ppmWrite(path, picture);
    else
        pngWrite(path, picture);

    cv::Mat back = programConvert(frameCapture(dir, path, c.format, kWidth, kHeight, {}, c.readCall), c.format,
                                  kWidth, kHeight);
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            cv::Vec3b in = picture.at<cv::Vec3b>(y, x), out = back.at<cv::Vec3b>(y, x);
            if (c.format == "GREY") {
                // Grey carries the luma the YUYV conversion implies.
                double luma = 0.298974 * in[0] + 0.587053 * in[1] + 0.113967 * in[2];
                ASSERT_NEAR(out[0], luma, 1.0) << "pixel " << x << "," << y;
                ASSERT_TRUE(out[0] == out[1] && out[1] == out[2]);
                continue;
            }
            for (int ch = 0; ch < 3; ++ch) {
                int err = std::abs(int(out[ch]) - int(in[ch]));
                worst = std::max(worst, err);
                ASSERT_LE(err, allowedError(c.format, ch, in[ch]))
                    << "pixel " << x << "," << y << " channel " << ch << ": " << int(in[ch]) << " came back as "
                    << int(out[ch]);
            }
        }
    RecordProperty("worst_error", worst);
}

INSTANTIATE_TEST_SUITE_P(Formats, RigRoundTrip,
                         testing::Values(RoundTrip{"RGBP", false, false}, RoundTrip{"YUYV", false, false},
                                         RoundTrip{"GREY", false, false}, RoundTrip{"RGBP", true, false},
                                         RoundTrip{"YUYV", false, true}, RoundTrip{"RGB3", false, false},
                                         RoundTrip{"BGR3", false, false}, RoundTrip{"UYVY", false, false},
                                         RoundTrip{"NV12", false, false}, RoundTrip{"YU12", false, false},
                                         RoundTrip{"NV12", false, true}, RoundTrip{"YU12", false, true}));

TEST(RigFrames, GreyPictureSurvivesEveryFormatExactly)
{
    TempDir dir("rig-frames");
    cv::Mat picture(kHeight, kWidth, CV_8UC3);
    auto level = [](int x) { return (x % 32) * 8; };  // 0 to 248: exact in 5:6:5 as well
    for (int x = 0; x < kWidth; ++x)
        picture.col(x).setTo(cv::Scalar::all(level(x)));
    std::string path = dir.file("grey.png");
    pngWrite(path, picture);
    for (const std::string format : {"RGBP", "YUYV", "GREY", "RGB3", "BGR3", "UYVY", "NV12", "YU12"}) {
        cv::Mat back = programConvert(frameCapture(dir, path, format, kWidth, kHeight), format, kWidth, kHeight);
        for (int x = 0; x < kWidth; ++x) {
            uchar want = static_cast<uchar>(level(x));
            ASSERT_EQ(back.at<cv::Vec3b>(kHeight / 2, x), cv::Vec3b(want, want, want)) << format << " column " << x;
        }
    }
}

TEST(RigFrames, PictureIsScaledToTheGrantedSizeKeepingItsOrientation)
{
    TempDir dir("rig-frames");
    // Red top left, green top right, blue bottom left, white bottom right.
    cv::Mat picture(24, 32, CV_8UC3);
    picture(cv::Rect(0, 0, 16, 12)).setTo(cv::Scalar(248, 0, 0));
    picture(cv::Rect(16, 0, 16, 12)).setTo(cv::Scalar(0, 252, 0));
    picture(cv::Rect(0, 12, 16, 12)).setTo(cv::Scalar(0, 0, 248));
    picture(cv::Rect(16, 12, 16, 12)).setTo(cv::Scalar(248, 252, 248));
    std::string path = dir.file("quadrants.png");
    pngWrite(path, picture);
    cv::Mat back = programConvert(frameCapture(dir, path, "RGBP", 640, 480), "RGBP", 640, 480);
    EXPECT_EQ(back.at<cv::Vec3b>(100, 100), cv::Vec3b(248, 0, 0));
    EXPECT_EQ(back.at<cv::Vec3b>(100, 540), cv::Vec3b(0, 252, 0));
    EXPECT_EQ(back.at<cv::Vec3b>(380, 100), cv::Vec3b(0, 0, 248));
    EXPECT_EQ(back.at<cv::Vec3b>(380, 540), cv::Vec3b(248, 252, 248));
}

TEST(RigFrames, DefaultPictureIsMidGrey)
{
    TempDir dir("rig-frames");
    cv::Mat back = programConvert(frameCapture(dir, "", "RGBP", 640, 480), "RGBP", 640, 480);
    cv::Mat expected(480, 640, CV_8UC3, cv::Scalar::all(128));
    EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0.0);
}

TEST(RigFrames, PaddedStrideLaysRowsOutAsReported)
{
    TempDir dir("rig-frames");
    cv::Mat picture = blockPicture();
    std::string path = dir.file("picture.png");
    pngWrite(path, picture);
    const int stride = 2 * kWidth + 32;
    std::vector<unsigned char> frame =
        frameCapture(dir, path, "RGBP", kWidth, kHeight, {{"RIG_BYTESPERLINE", std::to_string(stride)}});
    ASSERT_EQ(frame.size(), static_cast<size_t>(stride) * kHeight);
    // Row 5 starts at 5 strides: converted alone it is row 5 of the picture.
    cv::Mat row = programConvert(std::vector<unsigned char>(frame.begin() + 5 * stride, frame.begin() + 6 * stride),
                                 "RGBP", kWidth, 1);
    for (int x = 0; x < kWidth; ++x)
        for (int ch = 0; ch < 3; ++ch)
            ASSERT_LE(std::abs(int(row.at<cv::Vec3b>(0, x)[ch]) - int(picture.at<cv::Vec3b>(5, x)[ch])), 7);
    EXPECT_TRUE(std::all_of(frame.begin() + 2 * kWidth, frame.begin() + stride, [](unsigned char b) { return b == 0; }));
}

// A flagged frame's band of garbled rows lies where it was asked for, and
// every other row is the picture's.
TEST(RigFrames, FlaggedFrameGarblesItsBandAlone)
{
    TempDir dir("rig-frames");
    const std::vector<unsigned char> whole = frameCapture(dir, "", "GREY", kWidth, kHeight);
    for (const auto& [place, first] : {std::pair<std::string, int>{"top", 0}, {"middle", 12}, {"bottom", 24}}) {
        SCOPED_TRACE(place);
        const std::vector<unsigned char> flagged =
            frameCapture(dir, "", "GREY", kWidth, kHeight, {{"RIG_FLAGGED", place + ":50"}});
        ASSERT_EQ(flagged.size(), whole.size());
        for (int row = 0; row < kHeight; ++row) {
            const auto begin = static_cast<long>(row) * kWidth;
            const bool same = std::equal(whole.begin() + begin, whole.begin() + begin + kWidth, flagged.begin() + begin);
            EXPECT_EQ(same, row < first || row >= first + kHeight / 2) << "row " << row;
        }
    }
}

// A partly filled buffer gets the frame's first bytes; the rest keeps what
// it held, here the zeros of a buffer never filled before.
TEST(RigFrames, PartlyFilledBufferKeepsTheRest)
{
    TempDir dir("rig-frames");
    const std::vector<unsigned char> whole = frameCapture(dir, "", "RGBP", kWidth, kHeight);
    const std::string dump = dir.file("buffer.raw");
    ProcessResult r = probeRun({"open", "sfmt:" + std::to_string(kWidth) + ":" + std::to_string(kHeight) + ":RGBP",
                                "reqbufs:mmap:1", "mmap:0", "qbuf:0", "streamon", "dqbuf", "dump-buffer:" + dump},
                               {{"RIG_PARTIAL", "100"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<unsigned char> buffer = fileBytes(dump);
    ASSERT_EQ(buffer.size(), whole.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 100, buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](unsigned char b) { return b == 0; }));
}

}  // namespace
