/*
 * Asks /dev/null one V4L2 question on first use and caches whether ENOSYS came back; a failed open
 * counts as no emulation from then on.
 */
#include "tests/support/emulation.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

bool underUserEmulation()
{
    static const bool emulated = [] {
        int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        v4l2_capability cap{};
        bool enosys = ioctl(fd, VIDIOC_QUERYCAP, &cap) == -1 && errno == ENOSYS;
        close(fd);
        return enosys;
    }();
    return emulated;
}
