// The frame handler: conversion, circle search, target, steering, snapshot.
#pragma once

#include <opencv2/core.hpp>

// Working images, created by the run sequence before capture starts.
extern cv::Mat frame;
extern cv::Mat frameResized;
extern cv::Mat gray;

void imageProcess(const void* p);

// Makes OpenCV work on this one thread. On images of 340 x 240 starting its
// worker threads costs more than they save (measured: the circle search four
// times slower, the whole handler half again as slow, and far noisier).
void imageThreadsLimit();
