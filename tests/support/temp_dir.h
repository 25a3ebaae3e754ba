// A fresh temporary directory for one test; removed with everything in it
// when the test is done with it.
#pragma once

#include <string>

class TempDir {
public:
    // Creates <temporary directory>/<prefix>-XXXXXX; throws when it cannot.
    explicit TempDir(const std::string& prefix = "circle-steer-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
