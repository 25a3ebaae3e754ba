// The frame handler in this process, set up as the run sequence sets it up:
// the drive link on a pseudo-terminal, the working images at their sizes, and
// a scratch working directory for the snapshot. The settings a test changes
// get their defaults back afterwards.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "app/settings.h"
#include "link/steer.h"
#include "tests/support/pty_peer.h"
#include "tests/vision/scratch_dir.h"
#include "vision/frame_handler.h"

class HandlerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.connect(peer.slavePath().c_str(), B230400), 0);
        comm = &link;
        frame.create(480, 640, CV_8UC3);
        frameResized.create(240, 340, CV_8UC3);
        gray.create(240, 340, CV_8UC1);
    }

    void TearDown() override
    {
        comm = nullptr;
        close(link.portFd);
        width = 640;
        height = 480;
        input_format = 0;
        bytesPerLine = 0;
        jpegQuality = 70;
    }

    ScratchDir dir;
    PtyPeer peer;
    SerialComm link;
};
