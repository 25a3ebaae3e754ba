/*
 * Runs a program with the rig preloaded and a pseudo-terminal as its serial port, and reports what
 * it sends. lineOpen must come first: the child learns the slave's path from the environment,
 * while programRun reads the master. The parent then loops over polling, handing on complete
 * lines, calling the tick and checking for the child's end or the timeout. Received commands can
 * be put into words by commandMeaning, which relies on driveParse for the exact form.
 */
#include "rig_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elf_machine.h"

namespace rig {

namespace {

std::string envAppend(const char* name, const std::string& value, char separator, bool first)
{
    const char* old = getenv(name);
    // An empty variable counts as unset, so no stray separator appears. With "a.so" already set,
    // adding "rig.so" in front gives "rig.so:a.so".
    if (!old || !*old)
        return value;
    return first ? value + separator + old : old + std::string(1, separator) + value;
}

// The program's output goes to a file of its own when the caller keeps its
// own output for itself.
void consoleRedirect(const std::string& path)
{
    // The descriptor itself closes on exec, but the copies dup2 makes do not inherit that flag and
    // stay open in the program.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0 || dup2(file, STDOUT_FILENO) < 0 || dup2(file, STDERR_FILENO) < 0) {
        fprintf(stderr, "%s: cannot write %s: %s\n", program_invocation_short_name, path.c_str(), strerror(errno));
        _exit(127);
    }
}

[[noreturn]] void programExec(const Launch& o, const Line& line)
{
    // An ignored signal stays ignored across exec, so the default is restored for the program.
    signal(SIGINT, SIG_DFL);
    if (!o.workdir.empty() && chdir(o.workdir.c_str()) != 0) {
        fprintf(stderr, "%s: cannot enter %s: %s\n", program_invocation_short_name, o.workdir.c_str(),
                strerror(errno));
        _exit(127);
    }
    // Opened after the chdir, so a relative console path is taken from the working directory.
    if (!o.console.empty())
        consoleRedirect(o.console);
    setenv("RIG_SERIAL_TARGET", line.slavePath.c_str(), 1);
    if (!o.image.empty())
        setenv("RIG_IMAGE", o.image.c_str(), 1);
    // Set after the rig's own variables, so a knob of the same name wins; a knob for LD_PRELOAD is
    // extended below, not lost.
    for (const auto& [name, value] : o.knobs)
        setenv(name.c_str(), value.c_str(), 1);
    setenv("LD_PRELOAD", envAppend("LD_PRELOAD", o.preload, ':', true).c_str(), 1);
    // Harmless for a program without the sanitizer; lets one that has it
    // run with the rig ahead of its runtime.
    setenv("ASAN_OPTIONS", envAppend("ASAN_OPTIONS", "verify_asan_link_order=0", ':', false).c_str(), 1);
    std::vector<char*> argv;
    // A cross build's tests run under an emulator, which cannot start the
    // build's programs by itself: its tests name it here. A program of the
    // host's own (a shell, /bin/true) runs as it is.
    const char* emulator = getenv("CIRCLE_STEER_TEST_EMULATOR");
    if (emulator && *emulator && (o.program.find('/') == std::string::npos || elfOfOwnMachine(o.program.c_str())))
        argv.push_back(const_cast<char*>(emulator));
    argv.push_back(const_cast<char*>(o.program.c_str()));
    for (const auto& a : o.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    fprintf(stderr, "%s: cannot run %s: %s\n", program_invocation_short_name, o.program.c_str(), strerror(errno));
    // _exit skips the exit handlers and buffered output inherited from the parent.
    _exit(127);
}

// Reads what the program sent and hands on each complete line.
void lineReceive(int master, std::string& pending, double start, const LineReceived& received)
{
    char buf[512];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return;
        // Taken once per read: lines that arrive in one chunk share a time.
        double now = monotonicNow() - start;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // From "A\nB" the callback gets "A\n", and "B" waits in `pending` for the next read.
        while ((nl = pending.find('\n')) != std::string::npos) {
            received(now, pending.substr(0, nl + 1));
            pending.erase(0, nl + 1);
        }
    }
}

}  // namespace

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

std::string defaultPreload()
{
    return RIG_PRELOAD;
}

Line lineOpen()
{
    Line line;
    line.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0) {
        fprintf(stderr, "%s: pseudo-terminal: %s\n", program_invocation_short_name, strerror(errno));
        exit(2);
    }
    line.slavePath = ptsname(line.master);
    // Kept open here so that reads on the master do not fail while the program has the port
    // closed.
    line.slave = open(line.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (line.slave >= 0 && tcgetattr(line.slave, &t) == 0) {
        // Raw mode turns off echo and newline translation, which would alter the bytes.
        cfmakeraw(&t);
        tcsetattr(line.slave, TCSANOW, &t);
    }
    // lineReceive reads until nothing is left and would block on the master otherwise.
    fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
    return line;
}

Ending programRun(const Launch& launch, const Line& line, const LineReceived& received)
{
    return programRun(launch, line, received, Tick(), 0.02);
}

Ending programRun(const Launch& launch, const Line& line, const LineReceived& received, const Tick& tick,
                  double tickSeconds)
{
    double start = monotonicNow();
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "%s: fork: %s\n", program_invocation_short_name, strerror(errno));
        exit(2);
    }
    if (pid == 0)
        programExec(launch, line);

    std::string pending;
    Ending ending;
    for (;;) {
        pollfd p = {line.master, POLLIN, 0};
        // 0.02 s becomes 20 ms; the floor of 1 ms keeps a tiny tick from spinning.
        poll(&p, 1, std::max(1, static_cast<int>(tickSeconds * 1000)));
        lineReceive(line.master, pending, start, received);
        if (tick)
            tick(monotonicNow() - start, pid);
        pid_t r = waitpid(pid, &ending.status, WNOHANG);
        if (r == pid)
            break;
        // Killed once; the loop goes on until waitpid has collected the child.
        if (launch.timeout > 0 && !ending.timedOut && monotonicNow() - start > launch.timeout) {
            kill(pid, SIGKILL);
            ending.timedOut = true;
        }
    }
    ending.seconds = monotonicNow() - start;
    // Picks up what was sent between the last read and the exit; an unfinished line follows as it
    // is.
    lineReceive(line.master, pending, start, received);
    if (!pending.empty())
        received(monotonicNow() - start, pending);
    return ending;
}

bool driveParse(const std::string& line, int& first, int& second)
{
    int used = 0;
    if (sscanf(line.c_str(), "D,%d,%d\r\n%n", &first, &second, &used) != 2 ||
        static_cast<size_t>(used) != line.size() || line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return false;
    char canonical[40];
    snprintf(canonical, sizeof canonical, "D,%d,%d\r\n", first, second);
    // sscanf is lenient about blanks, signs and leading zeros: "D,+5,5\r\n" parses, but is printed
    // back as "D,5,5\r\n" and so refused.
    return line == canonical;
}

std::string commandMeaning(const std::string& line)
{
    int first, second;
    // Well-formed pairs other than the three below are unknown too, such as 100 and -100.
    if (!driveParse(line, first, second))
        return "unknown command";
    if (first == -200 && second == 200)
        return "turn left";
    if (first == 200 && second == -200)
        return "turn right";
    if (first == 0 && second == 0)
        return "stop";
    return "unknown command";
}

}  // namespace rig
