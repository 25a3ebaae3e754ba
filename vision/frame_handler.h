// The frame handler: conversion, circle search, target, steering, snapshot.
#pragma once

#include "vision/images.h"

// The raw frame at `p` has the negotiated size and format, its rows
// `bytesPerLine` bytes apart; a value below the packed row length (the
// default, 0) means rows without a gap.
void imageProcess(const void* p, unsigned int bytesPerLine = 0);

// Makes OpenCV work on this one thread. On images of 340 x 240 starting its
// worker threads costs more than they save (measured: the circle search four
// times slower, the whole handler half again as slow, and far noisier).
void imageThreadsLimit();
