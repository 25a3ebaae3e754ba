// The frame handler's OpenCV work on a table of pictures, written out so that
// two builds of this program against two builds of OpenCV can be compared
// byte for byte: the picture as drawn, the shrink, the grey copy, every
// circle found (each float as its exact bits), the marked image, the turned
// image and the JPEG file.
//
//   opencv_same OUTPUT SCRATCH-JPEG

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/vision/synthetic_frame.h"
#include "vision/images.h"
#include "vision/snapshot.h"

namespace {

const cv::Size kFrameSize(640, 480);

struct Picture {
    const char* name;
    cv::Mat rgb;
};

// The two discs added here stay apart: their centres are about 242 pixels from each other, their
// radii add up to 135.
cv::Mat discsImage()
{
    cv::Mat img = floorBallImage(kFrameSize, {110, 100}, 35);
    cv::circle(img, {480, 330}, 90, cv::Scalar(40, 40, 220), cv::FILLED, cv::LINE_AA);
    cv::circle(img, {330, 140}, 45, cv::Scalar(20, 20, 20), cv::FILLED, cv::LINE_AA);
    return img;
}

// Bytes of a fixed linear congruential sequence, the same from any OpenCV;
// the lower half smeared along the rows, so that edges of every strength
// give the circle search arcs to vote for.
cv::Mat noiseImage()
{
    cv::Mat img(kFrameSize, CV_8UC3);
    std::uint32_t seed = 1;
    for (auto it = img.begin<cv::Vec3b>(); it != img.end<cv::Vec3b>(); ++it)
        for (int c = 0; c < 3; ++c) {
            // Unsigned arithmetic wraps modulo 2^32, and the top byte is taken because the low
            // bits repeat sooner. From seed 1 the first step gives 1015568748, whose top byte is
            // 60.
            seed = seed * 1664525u + 1013904223u;
            (*it)[c] = static_cast<unsigned char>(seed >> 24);
        }
    // Works in place from left to right, so each pixel is averaged with a neighbour already
    // smeared: raw values 200, 100, 50 become 200, 150, 100. Column 0 has no left neighbour and
    // keeps its noise.
    for (int y = img.rows / 2; y < img.rows; ++y)
        for (int x = 1; x < img.cols; ++x)
            img.at<cv::Vec3b>(y, x) = img.at<cv::Vec3b>(y, x - 1) / 2 + img.at<cv::Vec3b>(y, x) / 2;
    return img;
}

std::vector<Picture> pictures()
{
    return {
        {"ball-left", floorBallImage(kFrameSize, {120, 250}, 50)},
        {"ball-centre", floorBallImage(kFrameSize, {320, 250}, 50)},
        {"ball-right", floorBallImage(kFrameSize, {520, 250}, 50)},
        {"ball-large-edge", floorBallImage(kFrameSize, {600, 300}, 160)},
        {"ball-small-far", floorBallImage(kFrameSize, {371, 77}, 21)},
        {"no-ball", floorBallImage(kFrameSize, {0, 0}, 0)},
        {"discs", discsImage()},
        {"disc-on-plain", discImage(kFrameSize, {250.3f, 120.6f}, 40.f, cv::Scalar(30, 40, 230),
                                    cv::Scalar(20, 90, 20))},
        {"noise", noiseImage()},
    };
}

// Each byte is mixed in before the multiplication, which wraps modulo 2^64, so the order of bytes
// counts. With no bytes the starting value comes back.
std::uint64_t hash(const unsigned char* p, std::size_t n)
{
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string imageLine(const char* what, const cv::Mat& m)
{
    // The hash reads one unbroken run of bytes, 640 * 480 * 3 = 921600 for a full picture; gaps
    // between rows would break that.
    CV_Assert(m.isContinuous());
    char line[128];
    snprintf(line, sizeof line, "  %s %dx%dx%d %016llx\n", what, m.cols, m.rows, m.channels(),
             static_cast<unsigned long long>(hash(m.data, m.total() * m.elemSize())));
    return line;
}

std::string circlesLines(const std::vector<cv::Vec3f>& circles)
{
    std::string out = "  circles " + std::to_string(circles.size()) + "\n";
    for (const cv::Vec3f& c : circles) {
        char line[128];
        // Widening a float to double is exact, so a difference in the last bit still shows.
        snprintf(line, sizeof line, "    %a %a %a\n", static_cast<double>(c[0]), static_cast<double>(c[1]),
                 static_cast<double>(c[2]));
        out += line;
    }
    return out;
}

void circleMark(cv::Mat& img, const cv::Vec3f& c, const cv::Scalar& colour)
{
    const cv::Point centre(cvRound(c[0]), cvRound(c[1]));
    cv::circle(img, centre, 3, colour, cv::FILLED, cv::LINE_8, 0);
    cv::circle(img, centre, cvRound(c[2]), colour, 3, cv::LINE_8, 0);
}

std::string fileHash(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened yields zero bytes.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char line[128];
    snprintf(line, sizeof line, "  jpeg %zu %016llx\n", bytes.size(),
             static_cast<unsigned long long>(hash(bytes.data(), bytes.size())));
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: opencv_same OUTPUT SCRATCH-JPEG\n");
        return 2;
    }
    // Keeps the results independent of how OpenCV would divide work among threads.
    cv::setNumThreads(1);
    std::string out;
    for (const Picture& p : pictures()) {
        out += std::string(p.name) + "\n" + imageLine("picture", p.rgb);
        cv::Mat small, grey, marked;
        cv::resize(p.rgb, small, resizedSize, 0, 0, cv::INTER_LINEAR);
        out += imageLine("resized", small);
        cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
        out += imageLine("grey", grey);
        std::vector<cv::Vec3f> circles;
        // Accumulator at half resolution, centres at least 50 pixels apart, upper edge threshold
        // 100, at least 40 votes, radii from 10 to 120, all in pixels of the shrunk image.
        cv::HoughCircles(grey, circles, cv::HOUGH_GRADIENT, 2.0, 50.0, 100.0, 40.0, 10, 120);
        out += circlesLines(circles);
        small.copyTo(marked);
        for (const cv::Vec3f& c : circles)
            circleMark(marked, c, cv::Scalar(0, 0, 255, 0));
        // Drawn last, so that green covers the red mark the loop gave the same circle; front()
        // needs a non-empty list.
        if (!circles.empty())
            circleMark(marked, circles.front(), cv::Scalar(0, 255, 0, 0));
        out += imageLine("marked", marked);
        cv::flip(marked, marked, -1);
        out += imageLine("turned", marked);
        // Rewrites the same scratch file for each picture, so its hash must be taken before the
        // next round.
        jpegWrite(marked.data, 3, argv[2], marked.cols, marked.rows);
        out += fileHash(argv[2]);
    }
    FILE* f = fopen(argv[1], "w");
    // Output is buffered, so a full disk may show only when fclose flushes it.
    if (!f || fputs(out.c_str(), f) < 0 || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
