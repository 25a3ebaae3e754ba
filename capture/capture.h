// The V4L2 camera: device, buffers, streaming and frame acquisition.
#pragma once

#include <cstdint>

struct CaptureBuffer {
    void* start;
    uint32_t length;
};

extern int fd;
extern CaptureBuffer* buffers;
extern unsigned int n_buffers;
// Bytes from the start of one camera row to the next, as the driver lays the
// frame out; set by deviceInit, never below the packed row length (0 before).
extern unsigned int bytesPerLine;
// Bytes of one frame as the frame handler reads it from a capture buffer at
// the negotiated size and row stride: every row but the last with its gap,
// the last one packed. Set by deviceInit. A mapped buffer must hold at least
// this much, and a frame that brings less is damaged.
extern uint32_t frameBytes;

int xioctl(int fh, int request, void* arg);

void deviceOpen();
void deviceInit();
void readInit(unsigned int buffer_size);
void mmapInit();
void userptrInit(unsigned int buffer_size);
void deviceUninit();
void deviceClose();

// VIDIOC_STREAMON failed with `error` (EPIPE): the node's format does not
// match its media pipeline. Gives the node back as it was found, says so
// and exits with status 1.
[[noreturn]] void pipelineMismatchExit(int error);

void captureStart();
void captureStop();
// 1: a frame was handled; 0: none yet, or a damaged one that was set aside.
int frameRead();
