// Puts every setting that the command line or the format negotiation sets
// back to the program's own starting value, for the case that comes next.
#pragma once

#include "settings/settings.h"

inline void settingsReset()
{
    deviceName = deviceNameDefault;
    io = ioDefault;
    width = widthDefault;
    height = heightDefault;
    jpegQuality = jpegQualityDefault;
    input_format = input_formatDefault;
    jpegFilename = jpegFilenameDefault;
    framesToSkip = framesToSkipDefault;
    framesToHandle = framesToHandleDefault;
}
