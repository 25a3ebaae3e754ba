/*
 * Starts the real program as a child with the rig preloaded and a pseudo-terminal as its serial
 * port, and lets a test watch, signal and end it. The constructor prepares environment, arguments
 * and output files, then forks; the child finishes its own set-up and calls execve. Serial bytes
 * collect in `serial_` only while the parent reads, whereas stdout, stderr and the rig's log go to
 * files that are read afresh on each request. finish() records the exit status or the killing
 * signal, so these are known only after it, and the destructor kills and reaps a child still
 * running.
 */
#include "tests/rig/rig_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/subprocess.h"

const std::string kTurnRight = "D,200,-200\r\n";
const std::string kStop = "D,0,0\r\n";

namespace {

// A file that does not exist reads as empty text, so asking for a log that has not been started is
// no error.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void childStart(const ProgramLaunch& launch, char* const* argv, char* const* envp, const char* dir,
                             int outFd, int errFd)
{
    // No core file when a test makes the program crash.
    rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    int devnull = open("/dev/null", O_RDONLY);
    // dup2() clears close-on-exec on its copies, so 0, 1 and 2 survive execve while the originals
    // opened with O_CLOEXEC do not. Status 126 means that this set-up failed, 127 below that
    // execve did.
    if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(dir) != 0)
        _exit(126);
    for (int sig : launch.ignored)
        signal(sig, SIG_IGN);
    // Comes after the dup2() calls, so that a test can also start the program without a standard
    // stream.
    for (int fd : launch.closed)
        close(fd);
    // Lowered only now: a small limit set earlier could make the open() and dup2() calls above
    // fail.
    if (launch.openFileLimit >= 0) {
        rlimit files = {static_cast<rlim_t>(launch.openFileLimit), static_cast<rlim_t>(launch.openFileLimit)};
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // The signal mask passes through fork and execve; a signal blocked in the test would otherwise
    // stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

std::string samplePicture(const std::string& name)
{
    return std::string(RIG_SAMPLES) + "/" + name;
}

RigProgram::RigProgram(const ProgramLaunch& launch) : dir_("rig-program")
{
    // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as
    // the preloaded one is; the option turns that check off.
    std::vector<std::pair<std::string, std::string>> set = {
        {"LD_PRELOAD", RIG_PRELOAD},
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
        {"RIG_DEVICE", "/dev/video0"},
        {"RIG_SERIAL_PATH", CIRCLE_STEER_SERIAL_PORT},
        {"RIG_SERIAL_TARGET", launch.serialMissing ? dir_.file("no-such-port") : pty_.slavePath()}};
    if (launch.rigLog)
        set.emplace_back("RIG_LOG", dir_.file("rig.log"));
    if (!launch.picture.empty())
        set.emplace_back("RIG_IMAGE", launch.picture);
    set.insert(set.end(), launch.knobs.begin(), launch.knobs.end());
    std::vector<std::string> env = environmentWith(set);

    std::vector<std::string> args = {CIRCLE_STEER_BINARY};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    args = emulatedArgv(args);

    // Built before the fork, because the child may not allocate memory. The pointers lead into
    // `args` and `env`, which must stay unchanged from here on.
    std::vector<char*> argPointers = pointersTo(args);
    std::vector<char*> envPointers = pointersTo(env);
    std::string outPath = dir_.file("stdout"), errPath = dir_.file("stderr");
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int brokenPipe[2] = {-1, -1};
    if (launch.stdoutBrokenPipe && pipe2(brokenPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (outFd < 0 || errFd < 0)
        throw std::runtime_error("cannot create the output files");
    if (launch.stdoutBrokenPipe) {
        close(outFd);
        outFd = brokenPipe[1];
    }

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0)
        childStart(launch, argPointers.data(), envPointers.data(), dir_.path().c_str(), outFd, errFd);
    running_ = true;
    close(outFd);
    close(errFd);
    // Leaves the pipe without a reader once the child's copy has closed on execve, so the
    // program's writes to stdout fail.
    if (brokenPipe[0] >= 0)
        close(brokenPipe[0]);
}

RigProgram::~RigProgram()
{
    if (running_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Waits at most `waitMs` for the first bytes, then takes all there is. The loop relies on a
// non-blocking descriptor; otherwise its last read would hang.
void RigProgram::serialRead(int waitMs)
{
    pollfd p = {pty_.masterFd(), POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0)
        return;
    char buf[512];
    ssize_t n;
    while ((n = read(pty_.masterFd(), buf, sizeof buf)) > 0)
        serial_.append(buf, static_cast<size_t>(n));
}

bool RigProgram::serialAwait(const std::string& text, double seconds)
{
    double deadline = monotonicSeconds() + seconds;
    while (serial_.find(text) == std::string::npos) {
        if (monotonicSeconds() > deadline)
            return false;
        serialRead(1);
    }
    return true;
}

// `call` must be the start of a log line. Without `rigLog` the file stays empty and the wait runs
// out.
bool RigProgram::logAwait(const std::string& call, double seconds)
{
    double deadline = monotonicSeconds() + seconds;
    for (;;) {
        for (const std::string& line : log())
            if (line.rfind(call, 0) == 0)
                return true;
        if (monotonicSeconds() > deadline)
            return false;
        usleep(1000);
    }
}

void RigProgram::signalSend(int sig)
{
    // After the child is reaped, its number may belong to another process.
    if (running_)
        kill(pid_, sig);
}

bool RigProgram::finish(double seconds)
{
    double deadline = monotonicSeconds() + seconds;
    bool ended = true;
    while (running_) {
        int wstatus = 0;
        pid_t r = waitpid(pid_, &wstatus, WNOHANG);
        if (r == pid_) {
            running_ = false;
            if (WIFEXITED(wstatus))
                status_ = WEXITSTATUS(wstatus);
            else if (WIFSIGNALED(wstatus))
                termSignal_ = WTERMSIG(wstatus);
            break;
        }
        // Past the deadline the child is killed once and the loop goes on until it is reaped; the
        // result is then false and the signal SIGKILL.
        if (monotonicSeconds() > deadline && ended) {
            kill(pid_, SIGKILL);
            ended = false;
        }
        // Reading while waiting keeps a full pseudo-terminal from blocking the program.
        serialRead(2);
    }
    // What the program sent last waits in the pseudo-terminal.
    serialRead(20);
    serialRead(0);
    return ended;
}

std::string RigProgram::out() const { return fileText(dir_.file("stdout")); }
std::string RigProgram::err() const { return fileText(dir_.file("stderr")); }

std::vector<std::string> RigProgram::log() const
{
    return linesOf(fileText(dir_.file("rig.log")));
}

// Keeps each line's end and drops an unfinished tail: "D,0,0\r\nD,2" gives just "D,0,0\r\n".
std::vector<std::string> completeLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0, nl;
    while ((nl = bytes.find('\n', start)) != std::string::npos) {
        lines.push_back(bytes.substr(start, nl + 1 - start));
        start = nl + 1;
    }
    return lines;
}
