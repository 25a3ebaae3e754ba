// Placeholder until the camera path is built: it refuses to run.
#include <cstdio>
#include <cstdlib>

#include "capture/capture.h"

// -1 is no valid descriptor, and with n_buffers at 0 a loop over the buffers does nothing.
int fd = -1;
CaptureBuffer* buffers = nullptr;
unsigned int n_buffers = 0;

// exit does not come back, so the return values below are there only for the signatures.
static void notBuilt()
{
    fputs("camera capture is not built yet\n", stderr);
    exit(EXIT_FAILURE);
}

int xioctl(int, int, void*) { notBuilt(); return -1; }
void deviceOpen() { notBuilt(); }
void deviceInit() { notBuilt(); }
void readInit(unsigned int) { notBuilt(); }
void mmapInit() { notBuilt(); }
void userptrInit(unsigned int) { notBuilt(); }
void deviceUninit() { notBuilt(); }
void deviceClose() { notBuilt(); }
void captureStart() { notBuilt(); }
void captureStop() { notBuilt(); }
int frameRead() { notBuilt(); return 0; }
