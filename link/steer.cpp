/*
 * Turns one search result into drive lines on the shared comm, which must be set before the first
 * send. A target beyond columns 130 to 210 starts a turn, 100 ms pass, and the stop line ends it;
 * one inside, bounds included, gets the pause and stop line alone. No target means an immediate
 * stop, with steerPaused left false.
 */
#include "link/steer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "link/stop_signals.h"

SerialComm* comm = nullptr;
char command[20];
int num_bytes;
bool steerPaused = false;

namespace {

const useconds_t turnPause = 100000;
// In microseconds: at 100 a step, 60 incomplete attempts.
const int writeTimeout = 6000;

void decisionPrint(const char* line)
{
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
}

}  // namespace

int commandFormat(char* line, size_t size, int first, int second)
{
    return snprintf(line, size, "D,%d,%d\r\n", first, second);
}

void commandSend(int first, int second)
{
    memset(command, 0, sizeof command);
    commandFormat(command, sizeof command, first, second);
    // The longest turn line, "D,-200,200" with its line end, is 12 characters.
    int length = static_cast<int>(strlen(command));
    {
        // A signal that ends the run now sends its stop line after this one,
        // never into the middle of it.
        StopSignalsHeld held;
        num_bytes = comm->writeData(command, length, writeTimeout);
    }
    if (num_bytes != length) {
        printf("Error writing to serial port\n");
        fflush(stdout);
    }
}

void targetSteer(const DetectedCircle* target)
{
    steerPaused = false;
    if (target == nullptr) {
        commandSend(0, 0);
        return;
    }
    if (target->x > turnLeftAbove) {
        decisionPrint("turn left");
        commandSend(-200, 200);
    } else if (target->x < turnRightBelow) {
        decisionPrint("turn right");
        commandSend(200, -200);
    }
    usleep(turnPause);
    steerPaused = true;
    commandSend(0, 0);
}
