/*
 * Defines the settings with their starting values; optionsParse replaces those the command line
 * names, so an omitted option keeps its default.
 */
#include "app/settings.h"

#include <termios.h>

const char* deviceName = deviceNameDefault;
int io = ioDefault;
int width = widthDefault;
int height = heightDefault;
unsigned char jpegQuality = jpegQualityDefault;
int input_format = input_formatDefault;
unsigned int bytesPerLine = bytesPerLineDefault;
const char* jpegFilename = jpegFilenameDefault;

const char* port_name = CIRCLE_STEER_SERIAL_PORT;
unsigned int baud_rate = CIRCLE_STEER_BAUD;
