/*
 * Defines the settings as mutable globals, initialised from constexpr defaults and therefore set
 * before any dynamic initialiser runs.
 */
#include "settings/settings.h"

const char* deviceName = deviceNameDefault;
int io = ioDefault;
int width = widthDefault;
int height = heightDefault;
unsigned char jpegQuality = jpegQualityDefault;
int input_format = input_formatDefault;
const char* jpegFilename = jpegFilenameDefault;
unsigned int framesToSkip = framesToSkipDefault;
unsigned int framesToHandle = framesToHandleDefault;
