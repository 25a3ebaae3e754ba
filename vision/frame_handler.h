// The frame handler: conversion, circle search, target, steering, snapshot.
#pragma once

#include <opencv2/core.hpp>

// Working images, created by the run sequence before capture starts.
extern cv::Mat frame;
extern cv::Mat frameResized;
extern cv::Mat gray;

void imageProcess(const void* p);
