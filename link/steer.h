// The steering stage: a target becomes drive command lines.
#pragma once

#include <cstddef>

#include "link/DetectedCircle.h"
#include "link/SerialComm.h"

extern SerialComm* comm;
extern char command[20];
extern int num_bytes;

void targetSteer(const DetectedCircle* target);
void commandSend(int first, int second);
// Formats one drive command line, as commandSend sends it; returns its length.
int commandFormat(char* line, size_t size, int first, int second);
