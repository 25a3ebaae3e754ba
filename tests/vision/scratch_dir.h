// A fresh temporary directory that a test works in; removed afterwards.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

class ScratchDir {
public:
    ScratchDir();    // creates it and makes it the working directory
    ~ScratchDir();   // goes back, then the directory goes with everything in it
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string previous_;
};
