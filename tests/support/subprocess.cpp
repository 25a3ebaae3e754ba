/*
 * Starts a program with its own pipes for standard output and error, and gathers both until they
 * close or time runs out. processRun prepares the arguments and environment first, forks, and lets
 * childExec wire up the descriptors and exec; the parent then polls the pipes and finally reaps
 * the child. Everything that allocates memory happens before the fork.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tools/rig/elf_machine.h"

extern "C" char** environ;

namespace {

// The ELF machine code of an executable file, or -1 for anything else
// (scripts, missing files).
[[noreturn]] void childExec(char* const* argv, char* const* envp, const char* workdir,
                            int outFd, int errFd)
{
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0)
        dup2(devnull, 0);
    // The copies made by dup2 lack close-on-exec, so 1 and 2 survive execve while the original
    // pipe ends close by themselves.
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (workdir && chdir(workdir) != 0)
        _exit(126);
    execve(argv[0], argv, envp);
    // Reached only when execve fails; _exit skips the parent's exit handlers and stdio buffers,
    // which the fork duplicated.
    _exit(127);
}

double secondsNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

// A cross build runs its tests under an emulator (set by that emulator's
// launcher); programs of the tests' own architecture must go through it too,
// since the host cannot run them itself.
std::vector<std::string> emulatedArgv(const std::vector<std::string>& argv)
{
    const char* emulator = getenv("CIRCLE_STEER_TEST_EMULATOR");
    if (!emulator || !*emulator || argv.empty())
        return argv;
    if (!elfOfOwnMachine(argv[0].c_str()))
        return argv;
    std::vector<std::string> wrapped{emulator};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& added)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // For an entry without '=', find gives npos and the whole entry counts as the name.
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& setting : added)
            replaced = replaced || setting.first == name;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [name, value] : added)
        env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the strings' own buffers, so the vector must outlive their use and stay
// unchanged meanwhile.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

ProcessResult processRun(const std::vector<std::string>& argv,
                         const ProcessOptions& options)
{
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> args = emulatedArgv(argv);
    std::vector<std::string> env = environmentWith(options.env);
    std::vector<char*> argPointers = pointersTo(args);
    std::vector<char*> envPointers = pointersTo(env);
    const char* workdir = options.workdir.empty() ? nullptr : options.workdir.c_str();

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        childExec(argPointers.data(), envPointers.data(), workdir, outPipe[1], errPipe[1]);
    // While the parent held a write end, its reads would never see end of file, even after the
    // child had exited.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    double deadline = secondsNow() + options.timeoutSeconds;
    bool killed = false;
    while (open > 0) {
        int left = static_cast<int>((deadline - secondsNow()) * 1000);
        // After the kill the loop goes on, so output already in the pipes is still collected; the
        // flag keeps the signal from being sent twice.
        if (left <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        int r = poll(fds, 2, left > 0 ? left : 1000);
        if (r < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read too: bytes may remain in the pipe, and only the read that returns
            // 0 closes it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, n);
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the timeout ends with signal 9 and status still -1.
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    return result;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
