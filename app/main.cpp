#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/options.h"
#include "app/run.h"

namespace {

// A launcher may start the program with descriptor 0, 1 or 2 closed: the
// camera or the serial port would then be opened on it, and console lines
// would go into the device. /dev/null holds each closed one instead.
bool standardDescriptorsHold()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one, as those below it are open.
        int held = open("/dev/null", O_RDWR);
        if (held != fd) {
            if (held >= 0)
                close(held);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Not even an error line could be written without them.
    if (!standardDescriptorsHold())
        return 1;
    optionsParse(argc, argv);
    return runSequence();
}
