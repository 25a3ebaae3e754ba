// circle-steer-rig: runs circle-steer on the virtual camera, stands in for
// the drive controller at the other end of a pseudo-terminal, and prints
// every drive command it receives.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

#include "rig_launch.h"
#include "rig_options.h"

namespace {

// The text repeats defaults and syntax that are set in code elsewhere, such as -o img1.jpg in
// optionsParse, so a change there has to be made here as well.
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

using Options = rig::Launch;

// Ends the launcher with status 2. Because it never returns, callers need no fallback value after
// it, and optionsParse also hands it to the option reader as the error handler.
[[noreturn]] void usageError(const std::string& message)
{
    fprintf(stderr, "circle-steer-rig: %s\nTry 'circle-steer-rig --help'.\n", message.c_str());
    exit(2);
}

// Resolves against the launcher's own working directory and follows symbolic links. realpath fails
// for a file that does not exist, so a mistyped picture name stops the run before the program is
// started.
std::string absolutePath(const std::string& path)
{
    // realpath writes up to PATH_MAX bytes into a buffer given by the caller, so the array must
    // not be made smaller.
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        usageError("cannot find '" + path + "': " + strerror(errno));
    return resolved;
}

// Turns the command line into the launch settings, or ends the process through usageError. A
// repeated single-value option overwrites the earlier one, while each --fault adds another entry
// in the order given.
Options optionsParse(int argc, char** argv)
{
    Options o;
    rig::OptionReader options(argc, argv, kUsage, usageError);
    while (options.next()) {
        const std::string& a = options.arg();
        if (options.is("--image")) {
            o.image = absolutePath(options.value("--image"));
        } else if (options.is("--program")) {
            o.program = options.value("--program");
        } else if (options.is("--preload")) {
            // Kept as typed, unlike the picture path: this may be a list of libraries, which
            // realpath could not resolve as one path.
            o.preload = options.value("--preload");
        } else if (options.is("--timeout")) {
            std::string t = options.value("--timeout");
            char* end = nullptr;
            // strtod leaves end at the first character it could not use, so "5s" stops at the s
            // and is refused. Empty text leaves end at the terminating zero, which looks like
            // success, hence the separate test for it.
            o.timeout = strtod(t.c_str(), &end);
            if (t.empty() || *end || o.timeout < 0)
                usageError("--timeout needs a number of seconds, not '" + t + "'");
        } else if (options.is("--fault")) {
            std::string knob = options.value("--fault");
            // The split is at the first equals sign, so the value may contain more of them.
            // RIG_SIZE=320x240 becomes the pair RIG_SIZE and 320x240; an empty value is accepted,
            // a missing equals sign is not.
            size_t eq = knob.find('=');
            if (eq == std::string::npos || knob.compare(0, 4, "RIG_") != 0)
                usageError("--fault needs RIG_NAME=VALUE, not '" + knob + "'");
            o.knobs.emplace_back(knob.substr(0, eq), knob.substr(eq + 1));
        } else {
            usageError("unknown option '" + a + "'");
        }
    }
    // Arguments after -- replace the default as a whole: with "-- -f 1" the program gets no -o
    // img1.jpg unless it is repeated there.
    o.args = options.programArgs();
    if (o.args.empty())
        o.args = {"-o", "img1.jpg"};
    return o;
}

// Makes received bytes printable on one line: 0x20 to 0x7E pass unchanged, carriage return and
// newline become \r and \n, and other bytes become hex, for example 0x07 as \x07.
std::string visible(const std::string& bytes)
{
    std::string out;
    // The bytes are read as unsigned: where char is signed, 0xFF would otherwise be passed on as a
    // negative int and print as ffffffff.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            // The two fixed texts contain no conversion, so printf ignores the extra argument. The
            // longest result is four characters and a terminating zero.
            snprintf(esc, sizeof esc, c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

// Handed to rig::programRun as the callback for received commands.
void commandPrint(double seconds, const std::string& line)
{
    // Only the displayed copy loses its line ending; commandMeaning gets the line as received. A
    // line that ends in a bare newline keeps it, and visible then shows it as \n.
    std::string shown = line;
    if (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0)
        shown.resize(shown.size() - 2);
    printf("+%.3f s  %s  %s\n", seconds, visible(shown).c_str(), rig::commandMeaning(line).c_str());
    // When stdout is a pipe or file it is fully buffered, so without the flush commands would
    // appear late rather than as they arrive.
    fflush(stdout);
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

// Looks in the current directory. Any stat failure, not just a missing file, yields a Snapshot
// with exists false.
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
    // The size test comes first so that the offset size - 2 cannot go negative, and the tail bytes
    // are examined only once both were read. For 1000 bytes the read covers offsets 998 and 999.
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
    // The times are compared for difference, not for being later, so a clock set back during the
    // run still counts as a rewrite. Nanoseconds matter when both writes fall within the same
    // second.
    bool rewritten = after.exists && (!before.exists || after.written.tv_sec != before.written.tv_sec ||
                                      after.written.tv_nsec != before.written.tv_nsec);
    char cwd[PATH_MAX];
    std::string path = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/img1.jpg" : "img1.jpg";
    // The order of the tests matters: each message assumes the earlier ones did not apply, so an
    // old file is reported as old even if it is also empty or cut short.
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
    // open returns the lowest free descriptor. Going upwards, every lower one is already in use,
    // so the result must equal fd; anything else means failure, and the exit is silent because
    // stderr may itself be closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to come before lineOpen, which could otherwise be given one of the standard descriptors.
    standardDescriptorsHold();
    Options o = optionsParse(argc, argv);
    rig::Line line = rig::lineOpen();
    // Ctrl-C is for the program; the launcher stays to report how it ended.
    signal(SIGINT, SIG_IGN);

    // Must be taken before the program starts, since snapshotReport recognises a new file only by
    // comparing with this state.
    Snapshot before = snapshotLook();
    // A pointer, not a reference to the function: a Thumb function's address
    // carries the Thumb bit, and UBSan takes a reference bound to it for a
    // misaligned one.
    rig::Ending ending = rig::programRun(o, line, &commandPrint);
    int status = ending.status;

    std::string name = baseName(o.program);
    int code;
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        printf("%s exited with status %d\n", name.c_str(), code);
    } else {
        int sig = WTERMSIG(status);
        // Follows the shell convention, so a program killed by signal 9 gives 137.
        code = 128 + sig;
        printf("%s was killed by signal %d (%s)%s\n", name.c_str(), sig, strsignal(sig),
               ending.timedOut ? " after the time limit" : "");
    }
    snapshotReport(before);
    // The launcher passes on the program's result; what snapshotReport finds is printed but does
    // not change the exit status.
    return code;
}
