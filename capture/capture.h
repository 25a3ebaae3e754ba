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

int xioctl(int fh, int request, void* arg);

void deviceOpen();
void deviceInit();
void readInit(unsigned int buffer_size);
void mmapInit();
void userptrInit(unsigned int buffer_size);
void deviceUninit();
void deviceClose();

void captureStart();
void captureStop();
int frameRead();
