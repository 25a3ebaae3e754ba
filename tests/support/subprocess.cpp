#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

// What the child needs, made before the fork: a child of a process with
// other threads may only make async-signal-safe calls (no malloc, no setenv)
// or it can deadlock on a lock another thread held at the fork.
struct ChildPlan {
    std::vector<char*> argv;
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
};

ChildPlan childPlan(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    ChildPlan plan;
    for (const auto& a : argv)
        plan.argv.push_back(const_cast<char*>(a.c_str()));
    plan.argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [n, v] : options.env)
            replaced = replaced || n == name;
        if (!replaced)
            plan.envStrings.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
        plan.envStrings.push_back(name + "=" + value);
    for (auto& e : plan.envStrings)
        plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    return plan;
}

[[noreturn]] void childExec(const ChildPlan& plan, const ProcessOptions& options, int outFd, int errFd)
{
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0)
        dup2(devnull, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0)
        _exit(126);
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    _exit(127);
}

double secondsNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

ProcessResult processRun(const std::vector<std::string>& argv,
                         const ProcessOptions& options)
{
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    const ChildPlan plan = childPlan(argv, options);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        childExec(plan, options, outPipe[1], errPipe[1]);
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
        if (left <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        int r = poll(fds, 2, left > 0 ? left : 1000);
        if (r < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    return result;
}
