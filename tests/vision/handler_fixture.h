// The frame handler in this process, set up as the run sequence sets it up:
// the drive link on a pseudo-terminal, the working images at their sizes, and
// a scratch working directory for the snapshot. The settings a test changes
// get their defaults back afterwards.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "link/steer.h"
#include "settings/settings.h"
#include "tests/support/pty_peer.h"
#include "tests/support/settings_reset.h"
#include "tests/vision/scratch_dir.h"
#include "vision/frame_handler.h"

class HandlerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.connect(peer.slavePath().c_str(), B230400), 0);
        comm = &link;
        imagesCreate();
    }

    void TearDown() override
    {
        comm = nullptr;
        close(link.portFd);
        settingsReset();
    }

    ScratchDir dir;
    PtyPeer peer;
    SerialComm link;
};
