#include "app/run.h"

#include <sys/select.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "capture/capture.h"
#include "fatal/errno_exit.h"
#include "link/SerialComm.h"
#include "link/steer.h"
#include "link/stop_signals.h"
#include "settings/settings.h"
#include "vision/frame_handler.h"

// Fixed when the program is built (CIRCLE_STEER_SERIAL_PORT, CIRCLE_STEER_BAUD).
static const char* port_name = CIRCLE_STEER_SERIAL_PORT;
static unsigned int baud_rate = CIRCLE_STEER_BAUD;

// The result of connect; only the test right after the call reads it.
static int err;

int runSequence()
{
    deviceOpen();
    deviceInit();

    imageThreadsLimit();
    imagesCreate();

    // Lives until the process ends, like the images.
    comm = new SerialComm();
    err = comm->connect(port_name, baud_rate);
    if (err == -1) {
        // The doubled ": " (perror adds its own) is intended: the line reads so, byte for byte.
        perror("Cannot open serial port: ");
        return 1;
    }
    // From now on a signal that ends the run stops the robot first.
    stopSignalsCatch(comm->portFd);

    captureStart();
    mainLoop();
    captureStop();
    deviceUninit();
    deviceClose();
    // The stop line was the last line sent, and disconnect lets it leave
    // before the port closes: from here on a signal may take its default
    // action, which leaves the queued line to go out all the same.
    stopSignalsRelease();
    comm->disconnect();
    exit(EXIT_SUCCESS);
}

// One wait on the camera, at most a second long. Returns false when the
// second passed without the descriptor becoming readable.
static bool cameraWait()
{
    for (;;) {
        // select() may change both the set and the timeout: build them
        // afresh for every wait. A descriptor past FD_SETSIZE cannot go
        // into an fd_set at all.
        if (fd < 0 || fd >= FD_SETSIZE) {
            errno = EBADF;
            errno_exit("select");
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        struct timeval tv;
        tv.tv_sec = 1;
        tv.tv_usec = 0;

        int r = select(fd + 1, &fds, nullptr, nullptr, &tv);
        if (r == -1) {
            if (errno == EINTR)
                continue;
            errno_exit("select");
        }
        return r != 0;
    }
}

void mainLoop()
{
    // -n 0: frames until a stop signal ends the run.
    const bool endless = framesToHandle == 0;
    unsigned int count = framesToHandle;

    while (endless || count > 0) {
        if (!endless)
            count--;
        for (;;) {
            // Every second without a frame buys one more frame, in a run
            // that counts them.
            if (!cameraWait() && !endless)
                count++;
            if (frameRead())
                break;
        }
    }
}
