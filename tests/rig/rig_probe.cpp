// A tiny V4L2 client for the rig's tests: runs the steps given as arguments
// against the emulated camera and prints one line per step,
// "STEP -> RESULT [details]", RESULT being 0 (or a count) or "-1 ERRNO".
#include <fcntl.h>
#include <linux/videodev2.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Entry points of the C library that compiled code can call in place of stat and open. They are
// declared by hand so that the probe can call them by these names whatever the headers and build
// options offer. __open_2 takes no mode, so it cannot be used to create a file.
extern "C" int __xstat(int ver, const char* path, struct stat* st);
extern "C" int __open_2(const char* path, int flags);

// The version that asks __xstat for the C library's own struct stat: 1 on
// x86-64, 0 on 64-bit ARM, 3 on 32-bit ARM and x86 (where 1 is the kernel's
// older layout).
#if defined(__x86_64__)
constexpr int kStatVersion = 1;
#elif defined(__aarch64__)
constexpr int kStatVersion = 0;
#else
constexpr int kStatVersion = 3;
#endif

namespace {

// What one step leaves for the next. The usual order is open, sfmt, reqbufs, mmap or blocks, qbuf,
// streamon, dqbuf, dump, and each step relies on the values stored by those before it. Nothing
// checks the order, so a test can also send calls out of turn and see how the camera answers.
struct Probe {
    // The first descriptor opened since the start or the last close, -1 when there is none.
    int fd = -1;
    // Set by a successful reqbufs, then sent with the later querybuf, qbuf and dqbuf calls.
    uint32_t memory = V4L2_MEMORY_MMAP;
    // One value serves all buffers, so they are taken to be of equal size. munmap and the copy
    // into lastBuffer use it too.
    uint32_t length = 0;        // buffer length from QUERYBUF, or the user blocks' size
    // Null where an index was skipped.
    std::vector<void*> maps;    // by index
    std::vector<void*> blocks;  // user-pointer memory, by index
    std::vector<unsigned char> last;  // bytes of the last frame taken
    std::vector<unsigned char> lastBuffer;  // the whole buffer it came in (memory mapping)
    double mark = 0;                        // CLOCK_MONOTONIC milliseconds of the last mark
};

// The monotonic clock is not moved when the system time is set, so differences stay true. 2 s and
// 500000000 ns give 2500.
double monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

std::string device()
{
    const char* d = getenv("RIG_DEVICE");
    return d ? d : "/dev/video0";
}

// Empty fields are kept and the result has at least one entry, so a[0] can be read without a
// check. "sfmt:640:480:GREY" gives four fields, "open" gives one. There is no escape for a colon,
// so no field can contain one.
std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = s.find(':', start);
        // At the last field colon is npos; the count is then larger than what is left, and substr
        // stops at the end of the string.
        parts.push_back(s.substr(start, colon - start));
        if (colon == std::string::npos)
            return parts;
        start = colon + 1;
    }
}

// The fallback applies only to a missing field; one that holds no number counts as 0. Base 0
// accepts hexadecimal with 0x, and also reads a leading 0 as octal.
unsigned long number(const std::vector<std::string>& p, size_t i, unsigned long fallback = 0)
{
    return i < p.size() ? strtoul(p[i].c_str(), nullptr, 0) : fallback;
}

// Reads errno when r is negative, so it has to run before any other call can change errno. Details
// are dropped on failure.
void report(const std::string& step, long r, const std::string& details = "")
{
    if (r < 0)
        printf("%s -> -1 %s\n", step.c_str(), strerrorname_np(errno));
    else
        printf("%s -> %ld%s%s\n", step.c_str(), r, details.empty() ? "" : " ", details.c_str());
}

// Undoes v4l2_fourcc, which puts the first letter in the lowest byte: 0x59455247 gives "GREY".
std::string fourcc(uint32_t f)
{
    return std::string{static_cast<char>(f & 0xFF), static_cast<char>((f >> 8) & 0xFF),
                       static_cast<char>((f >> 16) & 0xFF), static_cast<char>((f >> 24) & 0xFF)};
}

uint32_t memoryCode(const std::string& name)
{
    if (name == "mmap")
        return V4L2_MEMORY_MMAP;
    if (name == "userptr")
        return V4L2_MEMORY_USERPTR;
    if (name == "dmabuf")
        return V4L2_MEMORY_DMABUF;
    // Any other name is read as a number, which lets a test send a memory type that has no name
    // here.
    return static_cast<uint32_t>(strtoul(name.c_str(), nullptr, 0));
}

std::string statText(const struct stat& st)
{
    char text[64];
    snprintf(text, sizeof text, "%s %u:%u", S_ISCHR(st.st_mode) ? "chr" : S_ISREG(st.st_mode) ? "reg" : "other",
             major(st.st_rdev), minor(st.st_rdev));
    return text;
}

// Each variant is a symbol of its own, and a preloaded library has to define every one it wants to
// catch. Asking all of them about the same path shows whether one slips through with a different
// answer.
void statVariants(Probe& p, const std::string& path)
{
    struct stat st;
    int r = stat(path.c_str(), &st);
    report("stat", r, r == 0 ? statText(st) : "");
    r = lstat(path.c_str(), &st);
    report("lstat", r, r == 0 ? statText(st) : "");
    r = fstatat(AT_FDCWD, path.c_str(), &st, 0);
    report("fstatat", r, r == 0 ? statText(st) : "");
    r = __xstat(kStatVersion, path.c_str(), &st);
    report("__xstat", r, r == 0 ? statText(st) : "");
    // Has its own struct type, which statText does not take, so only the kind of file is printed.
    struct stat64 st64;
    r = stat64(path.c_str(), &st64);
    report("stat64", r, r == 0 ? (S_ISCHR(st64.st_mode) ? "chr" : "other") : "");
    struct statx sx;
    r = statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &sx);
    char text[32];
    snprintf(text, sizeof text, "%s %u:%u", S_ISCHR(sx.stx_mode) ? "chr" : "other", sx.stx_rdev_major,
             sx.stx_rdev_minor);
    report("statx", r, r == 0 ? text : "");
    // fstat needs a descriptor, so its line appears only while the camera is open.
    if (p.fd >= 0) {
        r = fstat(p.fd, &st);
        report("fstat", r, r == 0 ? statText(st) : "");
    }
}

// Copies the bytes, because the driver may fill the buffer again once it is queued. Each call
// replaces the frame kept before.
void frameKeep(Probe& p, const void* start, size_t n)
{
    const auto* bytes = static_cast<const unsigned char*>(start);
    p.last.assign(bytes, bytes + n);
}

// Returns false only for an unknown step. A call that fails is a result like any other: it is
// printed and the run goes on.
bool step(Probe& p, const std::string& stepText)
{
    std::vector<std::string> a = split(stepText);
    const std::string& op = a[0];
    if (op == "open" || op == "open-blocking" || op == "open64" || op == "__open_2" || op == "openat") {
        // Without O_NONBLOCK, dqbuf and read may wait for a frame; with it they fail with EAGAIN
        // when none is ready. Only open-blocking asks for the waiting kind.
        int flags = O_RDWR | (op == "open-blocking" ? 0 : O_NONBLOCK);
        std::string path = device();
        int fd = op == "open64"     ? open64(path.c_str(), flags)
                 : op == "__open_2" ? __open_2(path.c_str(), flags)
                 : op == "openat"   ? openat(AT_FDCWD, path.c_str(), flags)
                                    : open(path.c_str(), flags, 0);
        // A second open is reported but does not replace the first descriptor, so later steps go
        // on with the one they started with.
        if (fd >= 0 && p.fd < 0)
            p.fd = fd;
        // Prints 0 and not the descriptor, whose number would vary with what else is open.
        report(op, fd < 0 ? -1 : 0);
    } else if (op == "querycap") {
        v4l2_capability cap{};
        int r = ioctl(p.fd, VIDIOC_QUERYCAP, &cap);
        char text[160];
        snprintf(text, sizeof text, "caps=0x%08x device_caps=0x%08x driver=%s", cap.capabilities, cap.device_caps,
                 reinterpret_cast<char*>(cap.driver));
        report(op, r, r == 0 ? text : "");
    } else if (op == "cropcap") {
        v4l2_cropcap cc{};
        cc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        int r = ioctl(p.fd, VIDIOC_CROPCAP, &cc);
        char text[64];
        snprintf(text, sizeof text, "defrect=%dx%d", cc.defrect.width, cc.defrect.height);
        report(op, r, r == 0 ? text : "");
        // On success the default rectangle is set as the crop as well, so this step prints a
        // second line, s_crop.
        if (r == 0) {
            v4l2_crop crop{};
            crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            crop.c = cc.defrect;
            report("s_crop", ioctl(p.fd, VIDIOC_S_CROP, &crop));
        }
    } else if (op == "sfmt" || op == "tryfmt") {
        // sfmt:W:H:FOURCC[:type[:field]]
        v4l2_format f{};
        // The type comes before the field in the step, so a test that sets the field has to give
        // the type too. A type other than video capture shows how the driver refuses it.
        f.type = static_cast<uint32_t>(number(a, 4, V4L2_BUF_TYPE_VIDEO_CAPTURE));
        f.fmt.pix.width = static_cast<uint32_t>(number(a, 1));
        f.fmt.pix.height = static_cast<uint32_t>(number(a, 2));
        std::string code = a.size() > 3 ? a[3] : "YUYV";
        // "0" sends no format at all. Any other code has to be four characters long, as each is
        // read by position.
        f.fmt.pix.pixelformat = code == "0" ? 0 : v4l2_fourcc(code[0], code[1], code[2], code[3]);
        f.fmt.pix.field = static_cast<uint32_t>(number(a, 5, V4L2_FIELD_INTERLACED));
        // The driver writes its choice back into f, so the line below shows what was granted and
        // not what was asked for: a request for 640x480 may print 32x24.
        int r = ioctl(p.fd, op == "sfmt" ? VIDIOC_S_FMT : VIDIOC_TRY_FMT, &f);
        char text[128];
        snprintf(text, sizeof text, "%ux%u %s bpl=%u size=%u field=%u", f.fmt.pix.width, f.fmt.pix.height,
                 fourcc(f.fmt.pix.pixelformat).c_str(), f.fmt.pix.bytesperline, f.fmt.pix.sizeimage,
                 f.fmt.pix.field);
        report(op, r, r == 0 ? text : "");
    } else if (op == "enumfmt") {
        // Every format listed, comma-separated, until the driver's EINVAL.
        std::string codes;
        int r = 0;
        // The bound keeps the probe from looping for ever on a driver that accepts every index.
        for (uint32_t index = 0; index < 64; ++index) {
            v4l2_fmtdesc desc{};
            desc.index = index;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            r = ioctl(p.fd, VIDIOC_ENUM_FMT, &desc);
            if (r != 0)
                break;
            codes += (codes.empty() ? "" : ",") + fourcc(desc.pixelformat);
        }
        // EINVAL is how a driver marks the end of its list, so it counts as success. An error of
        // another kind is printed by name.
        report(op, errno == EINVAL ? 0 : -1, codes);
    } else if (op == "reqbufs") {
        // reqbufs:MEMORY:COUNT[:type]
        v4l2_requestbuffers req{};
        req.type = static_cast<uint32_t>(number(a, 3, V4L2_BUF_TYPE_VIDEO_CAPTURE));
        req.memory = memoryCode(a.size() > 1 ? a[1] : "mmap");
        // Two buffers are asked for by default. The driver may change the number, and the printed
        // count is its answer.
        req.count = static_cast<uint32_t>(number(a, 2, 2));
        int r = ioctl(p.fd, VIDIOC_REQBUFS, &req);
        // A refused request leaves the former memory type in force for the steps that follow.
        if (r == 0)
            p.memory = req.memory;
        report(op, r, r == 0 ? "count=" + std::to_string(req.count) : "");
    } else if (op == "querybuf" || op == "mmap") {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = p.memory;
        b.index = static_cast<uint32_t>(number(a, 1));
        // Both steps start with this query, since mapping needs the offset and length that only
        // the driver knows.
        int r = ioctl(p.fd, VIDIOC_QUERYBUF, &b);
        // A plain mmap step prints the query only when it failed, and still goes on to try the
        // mapping, which then prints a line too.
        if (op == "querybuf" || r != 0) {
            char text[64];
            snprintf(text, sizeof text, "length=%u offset=%u", b.length, b.m.offset);
            report("querybuf", r, r == 0 ? text : "");
            if (op == "querybuf")
                return true;
        }
        p.length = b.length;
        // The step can give its own length and ask for a private mapping, as in
        // mmap:0:4096:private, to try what a driver should turn down. By default the whole buffer
        // is mapped shared.
        size_t len = a.size() > 2 ? number(a, 2) : b.length;
        int flags = a.size() > 3 && a[3] == "private" ? MAP_PRIVATE : MAP_SHARED;
        void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, flags, p.fd, b.m.offset);
        if (m != MAP_FAILED) {
            // Mapping index 2 first makes three entries, with null at 0 and 1; dqbuf tests for
            // null before it copies.
            if (p.maps.size() <= b.index)
                p.maps.resize(b.index + 1);
            p.maps[b.index] = m;
        }
        report(op, m == MAP_FAILED ? -1 : 0);
    } else if (op == "munmap") {
        size_t i = number(a, 1);
        report(op, munmap(p.maps.at(i), p.length));
    } else if (op == "blocks") {
        // blocks:SIZE: four page-aligned user-pointer blocks
        p.length = static_cast<uint32_t>(number(a, 1));
        // The blocks are added to those already there, so a second blocks step gives its own the
        // indexes 4 to 7.
        for (int i = 0; i < 4; ++i)
            p.blocks.push_back(memalign(static_cast<size_t>(getpagesize()), p.length));
        report(op, 0);
    } else if (op == "qbuf") {
        // qbuf:INDEX[:type[:memory]]
        v4l2_buffer b{};
        b.type = static_cast<uint32_t>(number(a, 2, V4L2_BUF_TYPE_VIDEO_CAPTURE));
        // The memory type can be set apart from the one reqbufs agreed on, to try a mismatch.
        b.memory = a.size() > 3 ? memoryCode(a[3]) : p.memory;
        b.index = static_cast<uint32_t>(number(a, 1));
        // For an index past the blocks, the pointer and length stay zero from the initialiser and
        // are sent that way.
        if (b.memory == V4L2_MEMORY_USERPTR && b.index < p.blocks.size()) {
            b.m.userptr = reinterpret_cast<unsigned long>(p.blocks[b.index]);
            b.length = p.length;
        }
        report(op, ioctl(p.fd, VIDIOC_QBUF, &b));
    } else if (op == "dqbuf") {
        v4l2_buffer b{};
        b.type = static_cast<uint32_t>(number(a, 1, V4L2_BUF_TYPE_VIDEO_CAPTURE));
        b.memory = p.memory;
        int r = ioctl(p.fd, VIDIOC_DQBUF, &b);
        std::string details = "index=" + std::to_string(b.index) + " bytesused=" + std::to_string(b.bytesused) +
                              " sequence=" + std::to_string(b.sequence);
        // A dequeue can succeed and still hand over a damaged frame; the driver marks it with this
        // flag.
        if (r == 0 && (b.flags & V4L2_BUF_FLAG_ERROR))
            details += " error";
        if (r == 0 && p.memory == V4L2_MEMORY_USERPTR) {
            // The buffer is found by the address the driver returns, not by its index, so the line
            // shows whether the program's own block came back. It stays -1 for an address that is
            // none of them, and then no frame is kept.
            int match = -1;
            for (size_t i = 0; i < p.blocks.size(); ++i)
                if (reinterpret_cast<unsigned long>(p.blocks[i]) == b.m.userptr)
                    match = static_cast<int>(i);
            details += " block=" + std::to_string(match) + (b.length == p.length ? " length=ok" : " length=bad");
            if (match >= 0)
                frameKeep(p, p.blocks[static_cast<size_t>(match)], b.bytesused);
        } else if (r == 0 && b.index < p.maps.size() && p.maps[b.index]) {
            frameKeep(p, p.maps[b.index], b.bytesused);
            const auto* start = static_cast<const unsigned char*>(p.maps[b.index]);
            // Takes the bytes past bytesused as well, so that dump-buffer can show what the driver
            // left in the rest of the buffer.
            p.lastBuffer.assign(start, start + p.length);
        }
        report(op, r, r == 0 ? details : "");
    } else if (op == "streamon" || op == "streamoff") {
        // The stream calls take a pointer to the type, not its value.
        int type = static_cast<int>(number(a, 1, V4L2_BUF_TYPE_VIDEO_CAPTURE));
        report(op, ioctl(p.fd, op == "streamon" ? VIDIOC_STREAMON : VIDIOC_STREAMOFF, &type));
    } else if (op == "select") {
        // select:MILLISECONDS
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(p.fd, &fds);
        long ms = static_cast<long>(number(a, 1));
        // 1500 ms becomes 1 s and 500000 us; the microseconds have to stay below a million.
        timeval tv = {ms / 1000, (ms % 1000) * 1000};
        int r = select(p.fd + 1, &fds, nullptr, nullptr, &tv);
        // select rewrites the set, so it now holds the descriptor only if there is something to
        // read. After a timeout r is 0 and the line says not-readable.
        report(op, r, r >= 0 ? (FD_ISSET(p.fd, &fds) ? "readable" : "not-readable") : "");
    } else if (op == "poll") {
        pollfd pf = {p.fd, POLLIN, 0};
        // Prints the number of ready descriptors: 1 when the camera has an event, 0 on timeout.
        report(op, poll(&pf, 1, static_cast<int>(number(a, 1))));
    } else if (op == "read") {
        size_t len = number(a, 1);
        std::vector<unsigned char> buf(len);
        ssize_t r = read(p.fd, buf.data(), len);
        // Only the bytes really read are kept, so a short read gives a short dump.
        if (r >= 0)
            frameKeep(p, buf.data(), static_cast<size_t>(r));
        report(op, r);
    } else if (op == "read-into") {
        // read-into:SIZE:LEN asks read() for LEN bytes into a SIZE-byte block
        std::vector<unsigned char> buf(number(a, 1));
        report(op, read(p.fd, buf.data(), number(a, 2)));
    } else if (op == "dump" || op == "dump-buffer") {
        // dump:PATH the last frame's bytes; dump-buffer:PATH its whole buffer
        const std::vector<unsigned char>& bytes = op == "dump" ? p.last : p.lastBuffer;
        // The file is created even when no frame has been taken, and the step then prints 0.
        FILE* f = fopen(a.at(1).c_str(), "wb");
        size_t n = f ? fwrite(bytes.data(), 1, bytes.size(), f) : 0;
        if (f)
            fclose(f);
        // If the file could not be opened nothing has run since fopen, so errno still holds its
        // reason.
        report(op, f ? static_cast<long>(n) : -1);
    } else if (op == "ioctl") {
        // 256 zeroed bytes stand in for whatever structure the request number expects.
        int dummy[64] = {};
        report(op, ioctl(p.fd, number(a, 1), dummy));
    } else if (op == "qbuf-null") {
        report(op, ioctl(p.fd, VIDIOC_QBUF, nullptr));
    } else if (op == "stat-variants") {
        statVariants(p, a.size() > 1 ? a[1] : device());
    } else if (op == "serial") {
        // serial:TEXT, with \r and \n written as r and n after a backslash
        std::string out;
        const std::string& t = a.at(1);
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\\' && i + 1 < t.size()) {
                // The nine characters D,0,0\r\n become seven bytes. A backslash before any other
                // character yields that character, and one at the very end is kept as it is.
                out += t[i + 1] == 'r' ? '\r' : t[i + 1] == 'n' ? '\n' : t[i + 1];
                ++i;
            } else {
                out += t[i];
            }
        }
        const char* port = getenv("RIG_SERIAL_PATH");
        // O_NOCTTY keeps the port from becoming the controlling terminal of the probe. It is
        // opened for this step alone and closed again below.
        int s = open(port ? port : "/dev/ttyS0", O_RDWR | O_NOCTTY);
        ssize_t n = s >= 0 ? write(s, out.data(), out.size()) : -1;
        if (s >= 0)
            close(s);
        report(op, s < 0 ? -1 : n);
    } else if (op == "mark") {
        // mark, then since-mark: the milliseconds between the two
        p.mark = monotonicMs();
    } else if (op == "since-mark") {
        // The fraction is cut off, so 12.9 ms prints 12. Without an earlier mark the count runs
        // from zero on the clock.
        report(op, static_cast<long>(monotonicMs() - p.mark));
    } else if (op == "rename") {
        // rename:FROM:TO, as a program that replaces a file whole does
        report(op, rename(a.at(1).c_str(), a.at(2).c_str()));
    } else if (op == "sleep") {
        // Takes milliseconds and prints no line, so tests do not have to expect one.
        usleep(static_cast<useconds_t>(number(a, 1) * 1000));
    } else if (op == "close") {
        int r = close(p.fd);
        // Lets the next open store its descriptor again.
        p.fd = -1;
        report(op, r);
    } else if (op == "abort") {
        abort();
    } else if (op == "exit") {
        // Ends the probe at once; the steps after it are not run.
        exit(static_cast<int>(number(a, 1)));
    } else {
        // Goes to stderr so that stdout holds nothing but results.
        fprintf(stderr, "rig_probe: unknown step '%s'\n", stepText.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Output to a pipe is otherwise held back until the buffer fills, and the abort step would
    // lose it. Line by line, results also reach the reader as they happen.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Probe p;
    // One Probe serves all steps, in the order given. The first unknown step ends the run with
    // status 3 and leaves the rest undone.
    for (int i = 1; i < argc; ++i)
        if (!step(p, argv[i]))
            return 3;
    return 0;
}
