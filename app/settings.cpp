#include "app/settings.h"

#include <termios.h>

const char* deviceName = "/dev/video0";
int io = IO_METHOD_MMAP;
int width = 640;
int height = 480;
unsigned char jpegQuality = 70;
int input_format = 0;
unsigned int bytesPerLine = 0;
const char* jpegFilename = nullptr;

const char* port_name = CIRCLE_STEER_SERIAL_PORT;
unsigned int baud_rate = CIRCLE_STEER_BAUD;
