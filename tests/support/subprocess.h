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

ProcessResult processRun(const std::vector<std::string>& argv,
                         const ProcessOptions& options = {});
