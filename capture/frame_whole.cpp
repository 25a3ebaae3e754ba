#include "capture/frame_whole.h"

#include <linux/videodev2.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "capture/capture.h"
#include "settings/settings.h"

static unsigned int damagedInRow = 0;

bool frameWhole(bool flagged, uint64_t bytes)
{
    if (!flagged && bytes >= frameBytes) {
        damagedInRow = 0;
        return true;
    }
    // A drop-out on the camera's link shows as a flag or as a frame the
    // driver filled only partly; either way its pixels cannot be trusted.
    if (flagged)
        fprintf(stderr, "%s delivered a damaged frame (flagged by the driver), skipped\n",
                deviceName);
    else
        fprintf(stderr, "%s delivered a damaged frame (%" PRIu64 " of %" PRIu32 " bytes), skipped\n",
                deviceName, bytes, frameBytes);
    if (++damagedInRow >= kDamagedFramesLimit) {
        fprintf(stderr, "%s delivered %u damaged frames in a row, giving up\n", deviceName,
                kDamagedFramesLimit);
        exit(EXIT_FAILURE);
    }
    return false;
}

bool bufferWhole(const struct v4l2_buffer& buf)
{
    return frameWhole((buf.flags & V4L2_BUF_FLAG_ERROR) != 0, buf.bytesused);
}
