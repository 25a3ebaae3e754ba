// The program's settings: set from the command line, read by every subsystem.
#pragma once

enum IoMethod {
    IO_METHOD_READ = 0,
    IO_METHOD_MMAP = 1,
    IO_METHOD_USERPTR = 2,
};

// The values the settings hold before the command line: the program starts
// with them, and the tests put them back after a case that changed them.
constexpr const char* deviceNameDefault = "/dev/video0";
constexpr int ioDefault = IO_METHOD_MMAP;
constexpr int widthDefault = 640;
constexpr int heightDefault = 480;
constexpr unsigned char jpegQualityDefault = 70;
constexpr int input_formatDefault = 0;   // 16-bit RGB 5:6:5
constexpr const char* jpegFilenameDefault = nullptr;
constexpr unsigned int framesToSkipDefault = 0;
constexpr unsigned int framesToHandleDefault = 1;

extern const char* deviceName;
extern int io;
extern int width;
extern int height;
extern unsigned char jpegQuality;
extern int input_format;
extern const char* jpegFilename;
// Whole frames taken and handed back untreated once the stream is on, while
// the camera settles its exposure (-s).
extern unsigned int framesToSkip;
// Frames handled in one run, each with its whole treatment; 0: until a stop
// signal (-n).
extern unsigned int framesToHandle;
