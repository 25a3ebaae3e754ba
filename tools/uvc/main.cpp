// uvc-camera: the test camera attached to this machine's own vhci_hcd.
//
//   uvc-camera [-v] [--wake-ms=N] [--settle=K] [--clock] PICTURE [PORT]
//
// Offers YUYV at 640 x 480 and 320 x 240 showing PICTURE (a 640 x 480 YUYV
// frame, read again each time a stream starts; a dark ground while it is
// missing), at 30 frames a second. Like a real camera, with --wake-ms its
// first frame comes N ms after the stream starts, with --settle the K
// whole frames after that one ramp up from dark to the picture, and with
// --clock every payload header carries PTS and SCR. The USB/IP link is one end of a socket pair whose other end goes
// to vhci_hcd's attach file as a high-speed device on PORT (default 0): no
// traffic leaves the machine. Runs until the kernel lets go of the device
// or a signal ends it; -v logs every transfer on standard error.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tools/uvc/stream_pacing.h"
#include "tools/uvc/usbip.h"
#include "tools/uvc/uvc_camera.h"

namespace {

using uvc::Clock;

const char* const kAttachFile = "/sys/devices/platform/vhci_hcd.0/attach";
constexpr unsigned kHighSpeed = 3;            // the kernel's USB_SPEED_HIGH
constexpr unsigned kDevid = (1u << 16) | 2;   // bus 1, device 2, as a host would number it
constexpr uint32_t kTransferLimit = 1 << 20;  // no transfer of this camera comes near

bool verbose = false;

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "uvc-camera: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Whole buffers, or false at the end of the link.
bool readFull(int fd, void* buffer, size_t size)
{
    auto* at = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            die("read");
        if (got == 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

void writeFull(int fd, const void* buffer, size_t size)
{
    const auto* at = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t put = write(fd, at, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            die("write");
        at += put;
        size -= size_t(put);
    }
}

void retSubmit(int fd, uint32_t seqnum, int32_t status, const std::vector<uint8_t>& data, uint32_t outLength)
{
    uint8_t header[usbip::kHeaderSize];
    usbip::retSubmitPack(header, seqnum, status, data.empty() ? outLength : uint32_t(data.size()));
    writeFull(fd, header, sizeof header);
    if (!data.empty())
        writeFull(fd, data.data(), data.size());
}

void attach(int fd, unsigned port)
{
    FILE* file = std::fopen(kAttachFile, "w");
    if (!file)
        die(kAttachFile);
    std::fprintf(file, "%u %d %u %u", port, fd, kDevid, kHighSpeed);
    if (std::fclose(file) != 0)
        die("attaching to vhci_hcd");
}

struct Link {
    int fd;
    uvc::Camera camera;
    std::deque<usbip::Command> pending;  // bulk transfers waiting for a frame
};

void controlTransfer(Link& link, const usbip::Command& c, const std::vector<uint8_t>& out)
{
    const uvc::Setup setup = uvc::setupParse(c.setup);
    const uvc::ControlResult result = uvc::controlHandle(link.camera, setup, out);
    if (verbose)
        std::fprintf(stderr, "uvc-camera: control %02x %02x %04x %04x %u: %s %zu\n", setup.requestType,
                     setup.request, setup.value, setup.index, setup.length,
                     result.stall ? "stall" : "ok", result.data.size());
    if (result.stall)
        retSubmit(link.fd, c.seqnum, -EPIPE, {}, 0);
    else
        retSubmit(link.fd, c.seqnum, 0, result.data, uint32_t(out.size()));
}

void unlink(Link& link, const usbip::Command& c)
{
    int32_t status = 0;  // already answered
    for (auto it = link.pending.begin(); it != link.pending.end(); ++it) {
        if (it->seqnum == c.unlinkSeqnum) {
            link.pending.erase(it);
            status = -ECONNRESET;
            break;
        }
    }
    uint8_t header[usbip::kHeaderSize];
    usbip::retUnlinkPack(header, c.seqnum, status);
    writeFull(link.fd, header, sizeof header);
}

// One command from the kernel; false at the end of the link.
bool commandTake(Link& link)
{
    uint8_t header[usbip::kHeaderSize];
    if (!readFull(link.fd, header, sizeof header))
        return false;
    const usbip::Command c = usbip::commandParse(header);
    if (c.command == usbip::kCmdUnlink) {
        unlink(link, c);
        return true;
    }
    if (c.command != usbip::kCmdSubmit) {
        std::fprintf(stderr, "uvc-camera: unknown command %u\n", c.command);
        std::exit(1);
    }
    std::vector<uint8_t> out;
    if (c.direction == usbip::kDirOut && c.transferLength > 0) {
        if (c.transferLength > kTransferLimit) {
            std::fprintf(stderr, "uvc-camera: a transfer of %u bytes\n", c.transferLength);
            std::exit(1);
        }
        out.resize(c.transferLength);
        if (!readFull(link.fd, out.data(), out.size()))
            return false;
    }
    if (usbip::isochronous(c)) {
        // The camera has no isochronous endpoint: skip the packet list.
        std::vector<uint8_t> packets(size_t(c.numberOfPackets) * 16);
        if (c.numberOfPackets > kTransferLimit / 16 || !readFull(link.fd, packets.data(), packets.size()))
            return false;
        retSubmit(link.fd, c.seqnum, -EPIPE, {}, 0);
    } else if (c.ep == 0) {
        controlTransfer(link, c, out);
    } else if (c.ep == (uvc::kStreamEndpoint & 0x0F) && c.direction == usbip::kDirIn) {
        link.pending.push_back(c);
    } else {
        retSubmit(link.fd, c.seqnum, -EPIPE, {}, 0);
    }
    return true;
}

void framesSend(Link& link)
{
    uvc::framesSend(link.camera, link.pending,
                    [&](const usbip::Command& c, const std::vector<uint8_t>& payload, bool frameEnded) {
                        if (verbose && frameEnded)
                            std::fprintf(stderr, "uvc-camera: frame %u sent\n", link.camera.framesStarted);
                        retSubmit(link.fd, c.seqnum, 0, payload, 0);
                    });
}

}  // namespace

int main(int argc, char** argv)
{
    uvc::Wakeup wakeup;
    const int first = uvc::cameraOptionsRead(argc, argv, verbose, wakeup);
    if (argc - first < 1 || argc - first > 2 || argv[first][0] == '-') {
        std::fprintf(stderr, "usage: uvc-camera [-v] [--wake-ms=N] [--settle=K] [--clock] PICTURE [PORT]\n");
        return 2;
    }
    const unsigned port = argc - first == 2 ? unsigned(std::strtoul(argv[first + 1], nullptr, 10)) : 0;

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        die("socketpair");
    attach(ends[1], port);
    close(ends[1]);  // the kernel holds its own reference
    std::fprintf(stderr, "uvc-camera: attached to vhci_hcd port %u\n", port);

    Link link{ends[0], {}, {}};
    link.camera.wakeup = wakeup;
    link.camera.picturePath = argv[first];
    for (;;) {
        pollfd watch = {link.fd, POLLIN, 0};
        const int ready = poll(&watch, 1, uvc::pollTimeout(link.camera, !link.pending.empty()));
        if (ready < 0 && errno != EINTR)
            die("poll");
        if (ready > 0 && !commandTake(link))
            break;
        framesSend(link);
    }
    std::fprintf(stderr, "uvc-camera: vhci_hcd let go of the device\n");
    return 0;
}
