// Raises the base clock of a 16550 UART, as setserial's baud_base does.
// QEMU's 16550 reports a base of 115200, so a port asked for 230400 would
// keep its old speed while tcsetattr still reports success.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vm-serial-base PORT BAUD_BASE\n");
        return 2;
    }
    int port = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port < 0) {
        std::fprintf(stderr, "vm-serial-base: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    serial_struct info {};
    if (ioctl(port, TIOCGSERIAL, &info) != 0) {
        std::fprintf(stderr, "vm-serial-base: TIOCGSERIAL: %s\n", std::strerror(errno));
        return 1;
    }
    info.baud_base = std::atoi(argv[2]);
    if (ioctl(port, TIOCSSERIAL, &info) != 0 || ioctl(port, TIOCGSERIAL, &info) != 0) {
        std::fprintf(stderr, "vm-serial-base: TIOCSSERIAL: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("%s: baud_base %d\n", argv[1], info.baud_base);
    close(port);
    return 0;
}
