// The snapshot: "img1.jpg" read back with libjpeg.
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "settings/settings.h"
#include "tests/support/settings_reset.h"
#include "tests/vision/jpeg_read.h"
#include "tests/vision/scratch_dir.h"
#include "vision/images.h"
#include "vision/snapshot.h"

namespace {

const cv::Scalar kRed(230, 20, 20);
const cv::Scalar kBackground(40, 60, 160);

// The 340 x 240 colour image of the frame handler with a red block at its
// top left corner.
cv::Mat markedImage()
{
    cv::Mat img(resizedSize, CV_8UC3, kBackground);
    cv::rectangle(img, cv::Rect(0, 0, 24, 16), kRed, cv::FILLED);
    return img;
}

bool isRed(const cv::Vec3b& p)
{
    return p[0] > 180 && p[1] < 70 && p[2] < 70;
}

class Snapshot : public ::testing::Test {
protected:
    void TearDown() override { settingsReset(); }
    ScratchDir dir;
};

TEST_F(Snapshot, TurnedBy180DegreesInImg1Jpg)
{
    cv::Mat result = markedImage();
    snapshotWrite(result);

    // Turned in place as well: the block is now at the bottom right.
    EXPECT_TRUE(isRed(result.at<cv::Vec3b>(239, 339)));
    EXPECT_FALSE(isRed(result.at<cv::Vec3b>(0, 0)));

    EXPECT_STREQ(jpegFileNameDebug, "img1.jpg");
    EXPECT_FALSE(std::filesystem::exists("img0.jpg"));
    const JpegImage jpeg = jpegRead("img1.jpg");
    EXPECT_EQ(jpeg.width, 340);
    EXPECT_EQ(jpeg.height, 240);
    EXPECT_EQ(jpeg.components, 3);
    EXPECT_TRUE(jpeg.baseline);
    // Red stays red: the bytes go in as red, green, blue.
    EXPECT_TRUE(isRed(jpeg.pixels.at<cv::Vec3b>(236, 330))) << jpeg.pixels.at<cv::Vec3b>(236, 330);
    EXPECT_FALSE(isRed(jpeg.pixels.at<cv::Vec3b>(3, 8))) << jpeg.pixels.at<cv::Vec3b>(3, 8);
    EXPECT_FALSE(isRed(jpeg.pixels.at<cv::Vec3b>(236, 300)));
}

// Every quality byte gives a valid baseline file; the library holds the value
// to 1..100, so 0 writes what 1 does and anything above 100 what 100 does.
TEST_F(Snapshot, AnyQualityByteWritesAValidBaselineFile)
{
    const unsigned char qualities[] = {0, 1, 70, 100, 101, 255};
    std::uintmax_t size[256] = {};
    cv::Mat detailed = markedImage();
    cv::randu(detailed(cv::Rect(100, 100, 100, 100)), 0, 255);  // detail that the quality shows
    for (unsigned char q : qualities) {
        jpegQuality = q;
        cv::Mat result = detailed.clone();
        snapshotWrite(result);
        const JpegImage jpeg = jpegRead("img1.jpg");
        EXPECT_TRUE(jpeg.baseline) << "quality " << int(q);
        EXPECT_EQ(jpeg.width, 340) << "quality " << int(q);
        EXPECT_EQ(jpeg.components, 3) << "quality " << int(q);
        size[q] = std::filesystem::file_size("img1.jpg");
    }
    EXPECT_EQ(size[0], size[1]);
    EXPECT_LT(size[1], size[70]);
    EXPECT_LT(size[70], size[100]);
    EXPECT_EQ(size[101], size[100]);
    EXPECT_EQ(size[255], size[100]);
}

TEST_F(Snapshot, ReplacesAnEarlierFile)
{
    {
        std::ofstream old("img1.jpg", std::ios::binary);
        old << std::string(1 << 20, 'x');
    }
    cv::Mat result = markedImage();
    snapshotWrite(result);
    EXPECT_LT(std::filesystem::file_size("img1.jpg"), 1u << 20);
    EXPECT_EQ(jpegRead("img1.jpg").width, 340);
}

TEST_F(Snapshot, OneComponentWritesAGreyFile)
{
    cv::Mat grey(30, 41, CV_8UC1, cv::Scalar(200));
    jpegWrite(grey.data, 1, "grey.jpg", 41, 30);
    const JpegImage jpeg = jpegRead("grey.jpg");
    EXPECT_EQ(jpeg.components, 1);
    EXPECT_EQ(jpeg.width, 41);
    EXPECT_EQ(jpeg.height, 30);
    EXPECT_NEAR(jpeg.pixels.at<unsigned char>(15, 20), 200, 2);
}

// A directory the process may not write to: the run ends with errno_exit's
// line and status 1. Root may write anywhere, so the child gives up root
// first and becomes "nobody".
TEST_F(Snapshot, UnwritableDirectoryEndsTheRun)
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() == 0 && nobody == nullptr)
        GTEST_SKIP() << "running as root and there is no user 'nobody' to drop to";
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    // Forked, not re-run: the child must see this very directory.
    GTEST_FLAG_SET(death_test_style, "fast");

    EXPECT_EXIT(
        {
            if (geteuid() == 0) {
                if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                    _exit(99);
                // Keep the sanitizer's leak check able to inspect us.
                prctl(PR_SET_DUMPABLE, 1);
            }
            if (chdir(dir.path().c_str()) != 0)
                _exit(98);
            cv::Mat result = markedImage();
            snapshotWrite(result);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "^jpeg error 13, Permission denied\n$");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/img1.jpg"));
}

}  // namespace
