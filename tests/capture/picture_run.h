// One run of the real program on the virtual camera rig with one of the
// rig's sample pictures: what it printed, sent and wrote.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/subprocess.h"

using Env = std::vector<std::pair<std::string, std::string>>;

// The drive lines. Inline: tables of other files are built from them before
// main runs, and these come first in every file that includes this one.
inline const std::string kStop = "D,0,0\r\n";
inline const std::string kLeft = "D,-200,200\r\n";
inline const std::string kRight = "D,200,-200\r\n";

struct PictureRun {
    ProcessResult result;
    std::string serial;      // what the drive controller received
    std::string snapshot;    // the bytes of img1.jpg; empty when none was written
    bool snapshotWritten = false;
};

// The program with -o x, the I/O option `io`, -f `format` and the size
// width x height (granted exactly, odd YUYV widths too), on sample `picture`,
// with rig settings added.
PictureRun pictureRun(const std::string& picture, const std::string& io, int format, int width, int height,
                      const Env& rig);
