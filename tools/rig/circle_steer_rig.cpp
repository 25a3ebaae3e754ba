// circle-steer-rig: runs circle-steer on the virtual camera, stands in for
// the drive controller at the other end of a pseudo-terminal, and prints
// every drive command it receives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: circle-steer-rig [options] [-- program arguments]\n"
    "\n"
    "Runs circle-steer on a virtual V4L2 camera with a virtual drive controller:\n"
    "the camera delivers a picture you choose, the serial port is a pseudo-terminal,\n"
    "and every drive command that arrives is printed with its time since the start,\n"
    "  +0.003 s  D,-200,200  turn left\n"
    "followed by the program's exit status. Program arguments default to -o img1.jpg.\n"
    "\n"
    "Options:\n"
    "  --image FILE        picture the camera delivers (PNG or PPM), scaled to the\n"
    "                      granted size; default a plain mid-grey picture\n"
    "  --fault VAR=VALUE   a driver quirk or fault for this run (repeatable), e.g.\n"
    "                        --fault RIG_FAIL=VIDIOC_DQBUF:EIO      every dequeue fails\n"
    "                        --fault RIG_FAIL=select:EINTR:2        first 2 waits interrupted\n"
    "                        --fault RIG_TIMEOUTS=2                 2 one-second timeouts first\n"
    "                        --fault RIG_FORMAT=YUYV                grant YUYV whatever is asked\n"
    "                        --fault RIG_SIZE=320x240               grant 320x240\n"
    "                        --fault RIG_BUFFERS=1                  grant one buffer\n"
    "                        --fault RIG_CAPS=0x04000001            no read() support\n"
    "                        --fault RIG_CROP=nocrop                no cropping support\n"
    "                        --fault RIG_BYTESPERLINE=0 / RIG_SIZEIMAGE=0\n"
    "                        --fault RIG_BAD_INDEX=1 / RIG_BAD_USERPTR=addr|len\n"
    "                        --fault RIG_SHORT_READ=100             short read()\n"
    "                        --fault RIG_FLAGGED=middle:30:1        first frame flagged, 30 % garbled\n"
    "                        --fault RIG_PARTIAL=50%                buffers filled halfway\n"
    "                        --fault RIG_LOG=FILE                   log every camera call\n"
    "                        --fault RIG_DELAY=VIDIOC_S_FMT:2000    hold a camera call 2 s\n"
    "                        --fault RIG_DEVICE=PATH                emulated device path\n"
    "                        --fault RIG_SERIAL_PATH=PATH           the program's serial port\n"
    "                      RIG_FAIL takes CALL:ERRNO[:N][,...]; the same RIG_* variables\n"
    "                      can be set in the environment. tools/rig/README.md lists them all.\n"
    "  --program PATH      program to run (default: this build's circle-steer)\n"
    "  --preload PATH      LD_PRELOAD list with the rig library (default: this build's)\n"
    "  --timeout SECONDS   kill the program after this long (default: no limit)\n"
    "  -h, --help          this text\n"
    "\n"
    "Example: circle-steer-rig --image ball-left.png --fault RIG_FORMAT=YUYV -- -o x -f 1\n";

struct Options {
    std::string image;
    std::string program;
    std::string preload = RIG_PRELOAD;
    std::vector<std::pair<std::string, std::string>> knobs;
    double timeout = 0;
    std::vector<std::string> args;
};

[[noreturn]] void usageError(const std::string& message)
{
    fprintf(stderr, "circle-steer-rig: %s\nTry 'circle-steer-rig --help'.\n", message.c_str());
    exit(2);
}

double monotonicNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string defaultProgram()
{
    if (access(RIG_DEFAULT_PROGRAM, X_OK) == 0)
        return RIG_DEFAULT_PROGRAM;
    return "circle-steer";
}

std::string absolutePath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        usageError("cannot find '" + path + "': " + strerror(errno));
    return resolved;
}

Options optionsParse(int argc, char** argv)
{
    Options o;
    o.program = defaultProgram();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const std::string& name) -> std::string {
            if (a.size() > name.size() && a.compare(0, name.size() + 1, name + "=") == 0)
                return a.substr(name.size() + 1);
            if (i + 1 >= argc)
                usageError(name + " needs a value");
            return argv[++i];
        };
        auto is = [&](const std::string& name) { return a == name || a.rfind(name + "=", 0) == 0; };
        if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            exit(0);
        } else if (a == "--") {
            o.args.assign(argv + i + 1, argv + argc);
            break;
        } else if (is("--image")) {
            o.image = absolutePath(value("--image"));
        } else if (is("--program")) {
            o.program = value("--program");
        } else if (is("--preload")) {
            o.preload = value("--preload");
        } else if (is("--timeout")) {
            std::string t = value("--timeout");
            char* end = nullptr;
            o.timeout = strtod(t.c_str(), &end);
            if (t.empty() || *end || o.timeout < 0)
                usageError("--timeout needs a number of seconds, not '" + t + "'");
        } else if (is("--fault")) {
            std::string knob = value("--fault");
            size_t eq = knob.find('=');
            if (eq == std::string::npos || knob.compare(0, 4, "RIG_") != 0)
                usageError("--fault needs RIG_NAME=VALUE, not '" + knob + "'");
            o.knobs.emplace_back(knob.substr(0, eq), knob.substr(eq + 1));
        } else {
            usageError("unknown option '" + a + "'");
        }
    }
    if (o.args.empty())
        o.args = {"-o", "img1.jpg"};
    return o;
}

// The controller's end of the line, raw, and the program's end kept open
// so the controller never sees a hang-up between the program's opens.
struct Line {
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

Line lineOpen()
{
    Line line;
    line.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0) {
        perror("circle-steer-rig: pseudo-terminal");
        exit(2);
    }
    line.slavePath = ptsname(line.master);
    line.slave = open(line.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (line.slave >= 0 && tcgetattr(line.slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(line.slave, TCSANOW, &t);
    }
    fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
    return line;
}

std::string envAppend(const char* name, const std::string& value, char separator, bool first)
{
    const char* old = getenv(name);
    if (!old || !*old)
        return value;
    return first ? value + separator + old : old + std::string(1, separator) + value;
}

[[noreturn]] void programExec(const Options& o, const Line& line)
{
    signal(SIGINT, SIG_DFL);
    setenv("RIG_SERIAL_TARGET", line.slavePath.c_str(), 1);
    if (!o.image.empty())
        setenv("RIG_IMAGE", o.image.c_str(), 1);
    for (const auto& [name, value] : o.knobs)
        setenv(name.c_str(), value.c_str(), 1);
    setenv("LD_PRELOAD", envAppend("LD_PRELOAD", o.preload, ':', true).c_str(), 1);
    // Harmless for a program without the sanitizer; lets one that has it
    // run with the rig ahead of its runtime.
    setenv("ASAN_OPTIONS", envAppend("ASAN_OPTIONS", "verify_asan_link_order=0", ':', false).c_str(), 1);
    std::vector<char*> argv;
    // A cross build's tests run under an emulator, which cannot start the
    // build's programs by itself: its tests name it here.
    const char* emulator = getenv("CIRCLE_STEER_TEST_EMULATOR");
    if (emulator && *emulator)
        argv.push_back(const_cast<char*>(emulator));
    argv.push_back(const_cast<char*>(o.program.c_str()));
    for (const auto& a : o.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    fprintf(stderr, "circle-steer-rig: cannot run %s: %s\n", o.program.c_str(), strerror(errno));
    _exit(127);
}

std::string visible(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

// What a drive command line asks of the drive.
std::string commandMeaning(const std::string& line)
{
    int first, second, used = 0;
    if (sscanf(line.c_str(), "D,%d,%d\r\n%n", &first, &second, &used) != 2 ||
        static_cast<size_t>(used) != line.size() || line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return "unknown command";
    char canonical[40];
    snprintf(canonical, sizeof canonical, "D,%d,%d\r\n", first, second);
    if (line != canonical)
        return "unknown command";
    if (first == -200 && second == 200)
        return "turn left";
    if (first == 200 && second == -200)
        return "turn right";
    if (first == 0 && second == 0)
        return "stop";
    return "unknown command";
}

void commandPrint(double seconds, const std::string& line)
{
    std::string shown = line;
    if (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0)
        shown.resize(shown.size() - 2);
    printf("+%.3f s  %s  %s\n", seconds, visible(shown).c_str(), commandMeaning(line).c_str());
    fflush(stdout);
}

// Reads what the program sent and prints each complete line.
void lineReceive(int master, std::string& pending, double start)
{
    char buf[512];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return;
        double now = monotonicNow() - start;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            commandPrint(now, pending.substr(0, nl + 1));
            pending.erase(0, nl + 1);
        }
    }
}

std::string baseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The snapshot as it was before the run: whether it existed, and when it
// was last written.
struct Snapshot {
    bool exists = false;
    timespec written = {};
    off_t size = 0;
};

Snapshot snapshotLook()
{
    Snapshot s;
    struct stat st;
    if (stat("img1.jpg", &st) == 0) {
        s.exists = true;
        s.written = st.st_mtim;
        s.size = st.st_size;
    }
    return s;
}

// A JPEG file is complete when it ends with the end-of-image marker.
bool jpegComplete(off_t size)
{
    unsigned char tail[2];
    int file = open("img1.jpg", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    bool complete = size >= 4 && pread(file, tail, sizeof tail, size - 2) == 2 && tail[0] == 0xFF && tail[1] == 0xD9;
    close(file);
    return complete;
}

// Says what this run left as its snapshot: only a complete JPEG written by
// the run counts as one. A failed write (a full disk) leaves the file empty
// or cut short.
void snapshotReport(const Snapshot& before)
{
    Snapshot after = snapshotLook();
    bool rewritten = after.exists && (!before.exists || after.written.tv_sec != before.written.tv_sec ||
                                      after.written.tv_nsec != before.written.tv_nsec);
    char cwd[PATH_MAX];
    std::string path = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/img1.jpg" : "img1.jpg";
    if (!after.exists)
        printf("no snapshot: %s is missing\n", path.c_str());
    else if (!rewritten)
        printf("no snapshot: %s is left from before this run\n", path.c_str());
    else if (after.size == 0)
        printf("no snapshot: %s is empty\n", path.c_str());
    else if (!jpegComplete(after.size))
        printf("no snapshot: %s is cut short (%lld bytes, no end marker)\n", path.c_str(),
               static_cast<long long>(after.size));
    else
        printf("snapshot written to %s\n", path.c_str());
}

// Started with descriptor 0, 1 or 2 closed, the launcher would get its own
// pseudo-terminal there and print into it, reading back what it printed.
void standardDescriptorsHold()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    standardDescriptorsHold();
    Options o = optionsParse(argc, argv);
    Line line = lineOpen();
    // Ctrl-C is for the program; the launcher stays to report how it ended.
    signal(SIGINT, SIG_IGN);

    Snapshot before = snapshotLook();
    double start = monotonicNow();
    pid_t pid = fork();
    if (pid < 0) {
        perror("circle-steer-rig: fork");
        return 2;
    }
    if (pid == 0)
        programExec(o, line);

    std::string pending;
    int status = 0;
    bool timedOut = false;
    for (;;) {
        pollfd p = {line.master, POLLIN, 0};
        poll(&p, 1, 20);
        lineReceive(line.master, pending, start);
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (o.timeout > 0 && !timedOut && monotonicNow() - start > o.timeout) {
            kill(pid, SIGKILL);
            timedOut = true;
        }
    }
    lineReceive(line.master, pending, start);
    if (!pending.empty())
        commandPrint(monotonicNow() - start, pending);

    std::string name = baseName(o.program);
    int code;
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        printf("%s exited with status %d\n", name.c_str(), code);
    } else {
        int sig = WTERMSIG(status);
        code = 128 + sig;
        printf("%s was killed by signal %d (%s)%s\n", name.c_str(), sig, strsignal(sig),
               timedOut ? " after the time limit" : "");
    }
    snapshotReport(before);
    return code;
}
