// The frame handler: conversion, circle search, target, steering, snapshot.
#pragma once

#include "vision/images.h"

// The raw frame at `p` has the negotiated size and format, its rows
// `bytesPerLine` bytes apart; a value below the packed row length (the
// default, 0) means rows without a gap.
void imageProcess(const void* p, unsigned int bytesPerLine = 0);

// Its first step: fills `frame` with the 24-bit form of the raw frame, at
// the negotiated size with rows of width x 3 bytes, reading each source row
// at the driver's row stride, so that no size reads past the buffer.
void frameConvert(const void* p, unsigned int bytesPerLine);

// Makes OpenCV work on this one thread. On images of 340 x 240 starting its
// worker threads costs more than they save (measured: the circle search four
// times slower, the whole handler half again as slow, and far noisier).
void imageThreadsLimit();
