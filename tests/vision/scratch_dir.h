// A fresh temporary directory that a test works in; removed afterwards.
#pragma once

#include <string>

class ScratchDir {
public:
    ScratchDir();    // creates it and makes it the working directory
    ~ScratchDir();   // goes back and removes it with everything in it
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};
