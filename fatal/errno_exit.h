// The common fatal exit of the camera path, the wait loop and the snapshot
// writer.
#pragma once

// Writes "<s> error <errno>, <its text>" on standard error and ends the
// process with status 1.
[[noreturn]] void errno_exit(const char* s);
