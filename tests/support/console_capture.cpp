/*
 * Points descriptors 1 and 2 at temporary files while a callback runs, puts them back, then reads
 * both files into strings.
 */
#include "tests/support/console_capture.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace {

std::string fileText(FILE* file)
{
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    fclose(file);
    return text;
}

}  // namespace

ConsoleText consoleCapture(const std::function<void()>& fn)
{
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    if (out == nullptr || err == nullptr)
        throw std::runtime_error("tmpfile failed");
    // Text already buffered goes out first, or it would land in the capture.
    fflush(stdout);
    fflush(stderr);
    int savedOut = dup(1);
    int savedErr = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);

    fn();

    // Buffered output must reach the files before the descriptors are restored.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    return {fileText(out), fileText(err)};
}
