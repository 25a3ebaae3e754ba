// The run sequence and the frame wait loop.
#pragma once

// Does the program's one job once the command line is accepted. Ends the
// process with status 0 after a complete run; returns 1 when the serial port
// cannot be opened.
int runSequence();

// Waits for the camera and takes framesToHandle frames (-n, 1 unless set),
// plus one more for every wait that times out; with framesToHandle 0, frames
// until a stop signal ends the process.
void mainLoop();
