// The command line: the option tables, the usage text and the parser.
#pragma once

#include <cstdio>

void usage(FILE* stream, int argc, char** argv);

// Reads every option into the settings. Ends the process for -h (status 0),
// a rejected option or a missing output name (status 1); returns when the run
// may begin.
void optionsParse(int argc, char** argv);
