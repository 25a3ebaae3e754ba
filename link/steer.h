// The steering stage: a target becomes drive command lines.
#pragma once

#include <cstddef>

#include "link/DetectedCircle.h"
#include "link/SerialComm.h"

// Columns of the frame handler's working image (vision/images.h), which is
// 340 pixels wide: the robot holds its course for a target within 40 columns
// of the middle one, 170. A new width needs new columns here; link sits below
// vision and cannot read the width itself. Compared in single precision.
constexpr float turnLeftAbove = 210.0f;
constexpr float turnRightBelow = 130.0f;

extern SerialComm* comm;
extern char command[20];
extern int num_bytes;
// Whether the last steering paused, as it does for every target: the frames
// that queue up in a pause are stale by the time it ends.
extern bool steerPaused;

void targetSteer(const DetectedCircle* target);
void commandSend(int first, int second);
// Formats one drive command line, as commandSend sends it; returns its length.
int commandFormat(char* line, size_t size, int first, int second);
