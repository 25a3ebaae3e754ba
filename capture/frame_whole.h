// Whether a frame the camera handed back is whole enough to steer by.
#pragma once

#include <cstdint>

struct v4l2_buffer;

// Damaged frames in a row after which the camera is taken to deliver no
// usable frame at all.
constexpr unsigned int kDamagedFramesLimit = 30;

// A frame of `bytes` bytes, flagged by the driver or not, is whole when it is
// not flagged and brings at least frameBytes. A damaged one gets one line on
// standard error; kDamagedFramesLimit of them in a row end the run with
// status 1. A whole frame starts the count again.
bool frameWhole(bool flagged, uint64_t bytes);

// A dequeued streaming buffer: its V4L2_BUF_FLAG_ERROR and its bytesused.
bool bufferWhole(const struct v4l2_buffer& buf);
