// The test for a whole frame and the count of damaged frames in a row.
#include <linux/videodev2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "capture/frame_whole.h"
#include "tests/support/console_capture.h"

namespace {

// Feeds made-up byte counts and driver flags straight to frameWhole and bufferWhole, without a
// camera, and checks their verdict, their error lines and the exit after too many damaged frames
// in a row. The count of damaged frames outlives a single call, so the fixture clears it before
// each test by passing one whole frame. The tests that reach or near the limit run in a child
// process, which keeps the exit and their count out of the test program.
constexpr uint32_t kFrame = 645056;  // 479 rows of 1344 bytes and one of 1280

struct v4l2_buffer dequeued(uint32_t flags, uint32_t bytesused)
{
    struct v4l2_buffer buf;
    memset(&buf, 0, sizeof buf);
    buf.flags = flags;
    buf.bytesused = bytesused;
    return buf;
}

// None of these flags marks damage, so a verdict of damaged comes from the byte count or from
// V4L2_BUF_FLAG_ERROR added on top.
const uint32_t kDone = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;

// One damaged frame, its line left out of the test's output.
void damaged()
{
    // The exit test matches stderr from its first character to its last, so the 29 earlier lines
    // must not reach it.
    consoleCapture([] { frameWhole(true, kFrame); });
}

class FrameWhole : public testing::Test {
protected:
    void SetUp() override
    {
        // Set first, because the next call measures its bytes against it.
        frameBytes = kFrame;
        frameWhole(false, kFrame);  // a whole frame: no damage counted so far
    }
};

TEST_F(FrameWhole, ABufferNeedsAllTheBytesTheHandlerReadsAndNoErrorFlag)
{
    EXPECT_TRUE(bufferWhole(dequeued(kDone, kFrame)));
    EXPECT_TRUE(bufferWhole(dequeued(kDone, kFrame + 64)));
    // Four damaged frames in a row stay well below the limit, so none of these calls ends the
    // process.
    const ConsoleText text = consoleCapture([] {
        EXPECT_FALSE(bufferWhole(dequeued(kDone, kFrame - 1)));
        EXPECT_FALSE(bufferWhole(dequeued(kDone, 0)));
        EXPECT_FALSE(bufferWhole(dequeued(kDone | V4L2_BUF_FLAG_ERROR, kFrame)));
        EXPECT_FALSE(frameWhole(false, kFrame - 1));
    });
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err,
              "/dev/video0 delivered a damaged frame (645055 of 645056 bytes), skipped\n"
              "/dev/video0 delivered a damaged frame (0 of 645056 bytes), skipped\n"
              "/dev/video0 delivered a damaged frame (flagged by the driver), skipped\n"
              "/dev/video0 delivered a damaged frame (645055 of 645056 bytes), skipped\n");
}

TEST_F(FrameWhole, TheThirtiethDamagedFrameInARowEndsTheRun)
{
    // The loop stops one short of the limit, so the direct call is the thirtieth. Status 0 is
    // reached only if that call returns, and then fails the test.
    EXPECT_EXIT(
        {
            for (unsigned int i = 1; i < kDamagedFramesLimit; ++i)
                damaged();
            fputs("29 set aside\n", stderr);
            frameWhole(true, kFrame);
            exit(0);
        },
        testing::ExitedWithCode(1),
        "^29 set aside\n/dev/video0 delivered a damaged frame \\(flagged by the driver\\), skipped\n"
        "/dev/video0 delivered 30 damaged frames in a row, giving up\n$");
}

TEST_F(FrameWhole, AWholeFrameStartsTheCountAgain)
{
    // 29 damaged, one whole, 29 damaged: 58 in all, yet never 30 in a row. Status 2 tells a
    // refused whole frame from the status 1 of giving up.
    EXPECT_EXIT(
        {
            for (unsigned int i = 1; i < kDamagedFramesLimit; ++i)
                damaged();
            if (!frameWhole(false, kFrame))
                exit(2);
            for (unsigned int i = 1; i < kDamagedFramesLimit; ++i)
                damaged();
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
