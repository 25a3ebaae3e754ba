// Watches the calls that the link makes on one port. The link suites are
// linked with --wrap for read, write, usleep, ioctl and tcflush, so each of
// those calls passes through here on its way to the C library.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Calls in the order made: "read <asked>", "write <offered bytes>",
// "pause <microseconds>" and "flush <queue selector>".
std::vector<std::string> portCalls();
// How many of them start with the given word ("read", "write", ...).
int portCallCount(const std::string& word);

// Starts a fresh record of the calls on fd; pauses count while watching.
void portWatch(int fd);
void portUnwatch();
// Runs after each read on the watched port, with the count of reads so far.
void portAfterRead(std::function<void(int)> hook);

// Makes the watched pseudo-terminal behave like a UART that the far end
// drains: TIOCOUTQ reports the bytes that farEnd has not read yet, and a
// flush of the output throws those bytes away.
void portEmulateUart(int farEnd);

// Bytes that can be read on fd now.
int pendingInput(int fd);
// Writes into fd until the terminal takes nothing more, without logging.
void portJam(int fd);
