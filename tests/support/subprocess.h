// Runs a program as a child process and collects what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int status = -1;     // exit status, or -1 when the child did not exit
    int signal = 0;      // the signal that ended the child, 0 if it exited
    std::string out;     // standard output
    std::string err;     // standard error
};

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> env;  // added or replaced
    std::string workdir;                                   // empty: inherit
    int timeoutSeconds = 60;                               // then SIGKILL
};

// argv, behind the emulator that a cross build's tests run under
// (CIRCLE_STEER_TEST_EMULATOR) when it names a program of the tests' own
// architecture.
std::vector<std::string> emulatedArgv(const std::vector<std::string>& argv);

// This process's environment with `added` put in, each replacing any entry of
// its name; built before a fork, since between fork and exec only
// async-signal-safe calls are sound and setenv may take a lock that another
// thread held at the fork.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& added);

// Pointers to the strings, then a null one: an argv or envp for execve.
std::vector<char*> pointersTo(std::vector<std::string>& strings);

// The lines of a program's output, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

ProcessResult processRun(const std::vector<std::string>& argv,
                         const ProcessOptions& options = {});
