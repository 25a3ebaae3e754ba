// Collects what a piece of code prints on standard output and standard error.
#pragma once

#include <functional>
#include <string>

struct ConsoleText {
    std::string out;
    std::string err;
};

// Runs fn with descriptors 1 and 2 sent to temporary files. Nothing that the
// test itself prints may happen inside fn: it would be swallowed.
ConsoleText consoleCapture(const std::function<void()>& fn);
