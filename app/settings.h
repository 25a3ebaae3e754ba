// The program's settings: set from the command line, read by every subsystem.
#pragma once

enum IoMethod {
    IO_METHOD_READ = 0,
    IO_METHOD_MMAP = 1,
    IO_METHOD_USERPTR = 2,
};

extern const char* deviceName;
extern int io;
extern int width;
extern int height;
extern unsigned char jpegQuality;
extern int input_format;
// Bytes from the start of one camera row to the next, as the driver lays the
// frame out; set by the format negotiation. A value below the packed row
// length (0 before the negotiation) means rows without a gap.
extern unsigned int bytesPerLine;
extern const char* jpegFilename;

// Fixed when the program is built (CIRCLE_STEER_SERIAL_PORT, CIRCLE_STEER_BAUD).
extern const char* port_name;
extern unsigned int baud_rate;
