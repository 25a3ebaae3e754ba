// The frame handler: conversion, circle search, target, steering, snapshot.
#pragma once

#include "vision/images.h"

void imageProcess(const void* p);

// Makes OpenCV work on this one thread. On images of 340 x 240 starting its
// worker threads costs more than they save (measured: the circle search four
// times slower, the whole handler half again as slow, and far noisier).
void imageThreadsLimit();
