// uvc-redir-camera: the test camera for a QEMU guest's usb-redir device.
//
//   uvc-redir-camera [-v] [--wake-ms=N] [--settle=K] [--clock] PICTURE SOCKET
//
// The same camera as uvc-camera (YUYV at 640 x 480 and 320 x 240 showing
// PICTURE, read again each time a stream starts, waking up as uvc-camera's
// options say), run on the machine that
// runs QEMU and plugged into the guest's emulated USB controller through
// QEMU's usb-redir device: it listens on the Unix socket SOCKET, takes one
// connection (QEMU's `-chardev socket,path=SOCKET`) and speaks the usbredir
// protocol on it as the side that has the device, libusbredirparser doing
// the framing. SOCKET appears only once it listens, so QEMU can be started
// as soon as it exists. Runs until QEMU closes the link; -v logs every
// transfer on standard error.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tools/uvc/stream_pacing.h"
#include "tools/uvc/uvc_camera.h"

namespace {

bool verbose = false;

// The message takes its reason from errno, so call this straight after the failing call, before
// anything else can change errno.
[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "uvc-redir-camera: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// A bulk IN transfer that waits for its payload.
struct BulkIn {
    uint64_t id;
    // framesSend reads this field by name from whatever transfer type it is given, and uses it as
    // the upper bound of the payload.
    uint32_t transferLength;
};

struct Link {
    int fd = -1;
    bool closed = false;
    usbredirparser* parser = nullptr;
    uvc::Camera camera;
    std::deque<BulkIn> pending;
};

Link& linkOf(void* priv) { return *static_cast<Link*>(priv); }

// Endpoint slots of the protocol: OUT endpoints 0-15, IN endpoints 16-31.
int endpointSlot(uint8_t address) { return ((address & 0x80) >> 3) | (address & 0x0F); }

// The interfaces and endpoints of the one configuration (alternate setting
// 0, the only one): the video function's control and streaming interfaces,
// the streaming one with its bulk IN endpoint.
void interfacesSend(Link& link)
{
    usb_redir_interface_info_header interfaces = {};
    interfaces.interface_count = 2;
    for (uint8_t i = 0; i < 2; ++i) {
        interfaces.interface[i] = i;
        interfaces.interface_class[i] = 0x0E;  // video
        // Control is subclass 1 and streaming 2, the same values as in the interface descriptors
        // of uvc_camera.cpp; change both together.
        interfaces.interface_subclass[i] = i == 0 ? 0x01 : 0x02;
    }
    usbredirparser_send_interface_info(link.parser, &interfaces);

    usb_redir_ep_info_header endpoints = {};
    // Type 0 means a control endpoint in usbredir, so the zeroed array would announce 32 of them;
    // unused slots have to be marked invalid.
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), uint8_t(usb_redir_type_invalid));
    endpoints.type[endpointSlot(0x00)] = usb_redir_type_control;
    // The IN half of endpoint 0 has its own slot: (0x80 >> 3) | 0 = 16, while 0x00 gives slot 0.
    endpoints.type[endpointSlot(0x80)] = usb_redir_type_control;
    endpoints.max_packet_size[endpointSlot(0x00)] = 64;
    endpoints.max_packet_size[endpointSlot(0x80)] = 64;
    const int stream = endpointSlot(uvc::kStreamEndpoint);
    endpoints.type[stream] = usb_redir_type_bulk;
    endpoints.interface[stream] = 1;
    // Must equal the packet size in the streaming endpoint's descriptor.
    endpoints.max_packet_size[stream] = 512;
    usbredirparser_send_ep_info(link.parser, &endpoints);
}

// --- What QEMU sends ---------------------------------------------------------

void onLog(void*, int level, const char* message)
{
    // Lower levels are more severe, so errors and warnings show even without -v.
    if (verbose || level <= usbredirparser_warning)
        std::fprintf(stderr, "uvc-redir-camera: usbredir: %s\n", message);
}

int onRead(void* priv, uint8_t* data, int count)
{
    Link& link = linkOf(priv);
    const ssize_t got = read(link.fd, data, size_t(count));
    // The socket does not block. Returning 0 tells the parser that nothing is there for now, and
    // it goes on after the next poll.
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    // A read of 0 bytes is the end of the stream, which must not reach the parser as 0, its sign
    // for "try again".
    if (got <= 0) {
        link.closed = true;
        return -1;
    }
    return int(got);
}

int onWrite(void* priv, uint8_t* data, int count)
{
    Link& link = linkOf(priv);
    const ssize_t put = write(link.fd, data, size_t(count));
    // Returning 0 leaves the packet queued; main then polls for POLLOUT and tries again.
    if (put < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (put < 0) {
        link.closed = true;
        return -1;
    }
    // May be less than count: the parser keeps the rest for the next write.
    return int(put);
}

// QEMU's hello: the device is plugged in, described first, since QEMU
// checks a device against its interfaces as it connects.
void onHello(void* priv, usb_redir_hello_header* hello)
{
    Link& link = linkOf(priv);
    if (verbose)
        std::fprintf(stderr, "uvc-redir-camera: hello from %s\n", hello->version);
    interfacesSend(link);
    const std::vector<uint8_t> device = uvc::deviceDescriptor();
    usb_redir_device_connect_header connect = {};
    connect.speed = usb_redir_speed_high;
    // These fields are taken from the descriptor itself, so that the connect packet and the
    // descriptor the guest reads later agree.
    connect.device_class = device[4];
    connect.device_subclass = device[5];
    connect.device_protocol = device[6];
    // Descriptor fields are little-endian: the vendor bytes 0x09, 0x12 give 0x09 | 0x12 << 8 =
    // 0x1209.
    connect.vendor_id = uint16_t(device[8] | device[9] << 8);
    connect.product_id = uint16_t(device[10] | device[11] << 8);
    connect.device_version_bcd = uint16_t(device[12] | device[13] << 8);
    usbredirparser_send_device_connect(link.parser, &connect);
}

// Stops the stream and drops the frame in progress. Transfers already queued stay in pending,
// where framesSend leaves them until a commit control starts a new stream.
void onReset(void* priv)
{
    Link& link = linkOf(priv);
    link.camera.streaming = false;
    link.camera.frameActive = false;
}

void onSetConfiguration(void* priv, uint64_t id, usb_redir_set_configuration_header* set)
{
    Link& link = linkOf(priv);
    usb_redir_configuration_status_header status = {};
    // 0 (unconfigured) and 1 are accepted. Anything higher stalls, and the status then names
    // configuration 1.
    status.status = set->configuration <= 1 ? usb_redir_success : usb_redir_stall;
    status.configuration = set->configuration <= 1 ? set->configuration : 1;
    link.camera.streaming = false;
    usbredirparser_send_configuration_status(link.parser, id, &status);
    interfacesSend(link);
}

void onGetConfiguration(void* priv, uint64_t id)
{
    usb_redir_configuration_status_header status = {usb_redir_success, 1};
    usbredirparser_send_configuration_status(linkOf(priv).parser, id, &status);
}

// Each interface has alternate setting 0 alone.
void onSetAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* set)
{
    Link& link = linkOf(priv);
    usb_redir_alt_setting_status_header status = {};
    // Interface 1 with setting 0 succeeds, for example, while interface 1 with setting 1 or
    // interface 2 with setting 0 stalls.
    status.status = set->interface < 2 && set->alt == 0 ? usb_redir_success : usb_redir_stall;
    status.interface = set->interface;
    status.alt = 0;
    // Selecting a setting of the streaming interface ends its stream; one for the control
    // interface leaves it running.
    if (set->interface == 1)
        link.camera.streaming = false;
    usbredirparser_send_alt_setting_status(link.parser, id, &status);
    interfacesSend(link);
}

void onGetAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* get)
{
    usb_redir_alt_setting_status_header status = {};
    status.status = get->interface < 2 ? usb_redir_success : usb_redir_inval;
    // The status's alt field stays 0 from the initialiser, the only setting there is.
    status.interface = get->interface;
    usbredirparser_send_alt_setting_status(linkOf(priv).parser, id, &status);
}

void onControl(void* priv, uint64_t id, usb_redir_control_packet_header* control, uint8_t* data, int length)
{
    Link& link = linkOf(priv);
    // The parser's buffer belongs to this callback and is freed on the next line, so the bytes are
    // copied first. An IN request brings none and gives an empty vector.
    const std::vector<uint8_t> out(data, data + std::max(length, 0));
    usbredirparser_free_packet_data(link.parser, data);
    const uvc::Setup setup = {control->requesttype, control->request, control->value, control->index,
                              control->length};
    // This may start or stop the stream as a side effect. A commit only prepares the first frame;
    // its payloads leave later, through framesSend in main's loop.
    const uvc::ControlResult result = uvc::controlHandle(link.camera, setup, out);
    if (verbose)
        std::fprintf(stderr, "uvc-redir-camera: control %02x %02x %04x %04x %u: %s %zu\n", setup.requestType,
                     setup.request, setup.value, setup.index, setup.length, result.stall ? "stall" : "ok",
                     result.data.size());
    // Starting from the request echoes its endpoint, request, value and index; only status and
    // length change.
    usb_redir_control_packet_header reply = *control;
    reply.status = result.stall ? usb_redir_stall : usb_redir_success;
    const bool in = control->endpoint & 0x80;
    // The length counts the bytes that moved: those returned for IN, those received for OUT, none
    // on a stall. A device descriptor asked for with length 64 gives 18.
    reply.length = uint16_t(result.stall ? 0 : in ? result.data.size() : out.size());
    // An OUT reply reports its length but carries no bytes, so the packet's data stays empty
    // there.
    std::vector<uint8_t> answer = in && !result.stall ? result.data : std::vector<uint8_t>();
    usbredirparser_send_control_packet(link.parser, id, &reply, answer.empty() ? nullptr : answer.data(),
                                       int(answer.size()));
}

void bulkSend(Link& link, uint64_t id, uint8_t status, std::vector<uint8_t> data)
{
    usb_redir_bulk_packet_header reply = {};
    reply.endpoint = uvc::kStreamEndpoint;
    reply.status = status;
    // The length travels in two 16-bit halves: 70000 bytes go as length 4464 and length_high 1.
    // The high half counts only under the 32-bit bulk length capability set in parserSetUp.
    reply.length = uint16_t(data.size());
    reply.length_high = uint16_t(data.size() >> 16);
    usbredirparser_send_bulk_packet(link.parser, id, &reply, data.empty() ? nullptr : data.data(),
                                    int(data.size()));
}

// Bulk IN on the stream's endpoint waits for a payload; nothing else exists.
void onBulk(void* priv, uint64_t id, usb_redir_bulk_packet_header* bulk, uint8_t* data, int)
{
    Link& link = linkOf(priv);
    // Data handed to a callback has to be freed by it, even where it goes unused as here.
    usbredirparser_free_packet_data(link.parser, data);
    const uint32_t length = bulk->length | uint32_t(bulk->length_high) << 16;
    if (bulk->endpoint != uvc::kStreamEndpoint) {
        usb_redir_bulk_packet_header reply = *bulk;
        reply.status = usb_redir_stall;
        reply.length = reply.length_high = 0;
        usbredirparser_send_bulk_packet(link.parser, id, &reply, nullptr, 0);
        return;
    }
    // No reply yet: framesSend answers once the stream runs and a frame is due. Replies are
    // matched by id, so other packets may go out in between.
    link.pending.push_back({id, length});
}

// A transfer the guest took back: it ends as cancelled, unless it was
// answered already.
void onCancel(void* priv, uint64_t id)
{
    Link& link = linkOf(priv);
    const auto it = std::find_if(link.pending.begin(), link.pending.end(),
                                 [id](const BulkIn& transfer) { return transfer.id == id; });
    // Not queued means its reply has gone out already, and a second one for the same id must not
    // follow.
    if (it == link.pending.end())
        return;
    link.pending.erase(it);
    bulkSend(link, id, usb_redir_cancelled, {});
}

void parserSetUp(Link& link)
{
    link.parser = usbredirparser_create();
    if (!link.parser)
        die("usbredirparser_create");
    usbredirparser* p = link.parser;
    // The callbacks find their Link through this pointer, so it is set before the parser can call
    // any of them.
    p->priv = &link;
    p->log_func = onLog;
    p->read_func = onRead;
    p->write_func = onWrite;
    p->hello_func = onHello;
    p->reset_func = onReset;
    p->set_configuration_func = onSetConfiguration;
    p->get_configuration_func = onGetConfiguration;
    p->set_alt_setting_func = onSetAltSetting;
    p->get_alt_setting_func = onGetAltSetting;
    p->control_packet_func = onControl;
    p->bulk_packet_func = onBulk;
    p->cancel_data_packet_func = onCancel;
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // Lets the connect packet carry device_version_bcd; the next one does the same for
    // max_packet_size in the endpoint info.
    usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
    // What QEMU asks of a device on its xHCI controller.
    usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
    // Comes last: it takes the capabilities and queues our hello, which main's loop then writes.
    // The flag makes this the side that has the device.
    usbredirparser_init(p, "circle-steer uvc-redir-camera", caps, USB_REDIR_CAPS_SIZE,
                        usbredirparser_fl_usb_host);
}

// --- The socket ------------------------------------------------------------

// Listens on PATH, made under a temporary name and renamed once it listens.
int socketListen(const std::string& path)
{
    // The temporary name lies in the same directory, so the rename stays within one file system
    // and happens in one step.
    const std::string temporary = path + ".new";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Equal is too long as well, since the terminating NUL needs a byte. With Linux's 108-byte
    // sun_path, PATH can have 103 characters before ".new".
    if (temporary.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "uvc-redir-camera: socket path too long: %s\n", path.c_str());
        std::exit(1);
    }
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        die("socket");
    // A socket file left by an earlier run would make bind fail. Usually there is none, so the
    // result is ignored.
    unlink(temporary.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        die(temporary.c_str());
    if (listen(fd, 1) != 0)
        die("listen");
    // Also replaces an old socket at PATH. The listening socket is tied to the file, not its name,
    // and goes on working.
    if (rename(temporary.c_str(), path.c_str()) != 0)
        die(path.c_str());
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    uvc::Wakeup wakeup;
    const int first = uvc::cameraOptionsRead(argc, argv, verbose, wakeup);
    if (argc - first != 2 || argv[first][0] == '-') {
        std::fprintf(stderr, "usage: uvc-redir-camera [-v] [--wake-ms=N] [--settle=K] [--clock] PICTURE SOCKET\n");
        return 2;
    }
    const std::string socketPath = argv[first + 1];
    const int listener = socketListen(socketPath);
    Link link;
    link.camera.wakeup = wakeup;
    link.camera.picturePath = argv[first];
    do
        link.fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (link.fd < 0 && errno == EINTR);
    if (link.fd < 0)
        die("accept");
    close(listener);
    unlink(socketPath.c_str());
    std::fprintf(stderr, "uvc-redir-camera: QEMU connected\n");

    parserSetUp(link);
    while (!link.closed) {
        if (usbredirparser_has_data_to_write(link.parser) && usbredirparser_do_write(link.parser) != 0)
            break;
        short events = POLLIN;
        if (usbredirparser_has_data_to_write(link.parser))
            events |= POLLOUT;
        const int timeout = events & POLLOUT ? -1 : uvc::pollTimeout(link.camera, !link.pending.empty());
        pollfd watch = {link.fd, events, 0};
        const int ready = poll(&watch, 1, timeout);
        if (ready < 0 && errno != EINTR)
            die("poll");
        if (ready > 0 && (watch.revents & (POLLIN | POLLHUP | POLLERR))) {
            const int status = usbredirparser_do_read(link.parser);
            if (status == usbredirparser_read_io_error && link.closed)
                break;
            if (status != 0 && status != usbredirparser_read_io_error) {
                std::fprintf(stderr, "uvc-redir-camera: usbredir: a packet it cannot parse\n");
                return 1;
            }
        }
        uvc::framesSend(link.camera, link.pending,
                        [&](const BulkIn& transfer, const std::vector<uint8_t>& payload, bool frameEnded) {
                            if (verbose && frameEnded)
                                std::fprintf(stderr, "uvc-redir-camera: frame %u sent\n",
                                             link.camera.framesStarted);
                            bulkSend(link, transfer.id, usb_redir_success, payload);
                        });
    }
    usbredirparser_destroy(link.parser);
    std::fprintf(stderr, "uvc-redir-camera: QEMU closed the link\n");
    return 0;
}
