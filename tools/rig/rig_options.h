// The rig tools' command lines: options as "--name value" or "--name=value",
// and the program's own arguments after "--".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace rig {

class OptionReader {
public:
    using Complaint = void (*)(const std::string& message);  // does not return

    OptionReader(int argc, char** argv, const char* usage, Complaint usageError)
        : argc_(argc), argv_(argv), usage_(usage), usageError_(usageError)
    {
    }

    // Moves to the next option: false when there is none left, or at "--",
    // which leaves the rest to the program. -h and --help print the usage
    // text and exit.
    bool next()
    {
        if (++i_ >= argc_)
            return false;
        arg_ = argv_[i_];
        if (arg_ == "-h" || arg_ == "--help") {
            fputs(usage_, stdout);
            exit(0);
        }
        if (arg_ == "--") {
            programArgs_.assign(argv_ + i_ + 1, argv_ + argc_);
            i_ = argc_;
            return false;
        }
        return true;
    }
    const std::string& arg() const { return arg_; }
    bool is(const std::string& name) const { return arg_ == name || arg_.rfind(name + "=", 0) == 0; }
    // The value of option `name`: after its "=", else the next argument.
    std::string value(const std::string& name)
    {
        if (arg_.size() > name.size() && arg_.compare(0, name.size() + 1, name + "=") == 0)
            return arg_.substr(name.size() + 1);
        if (i_ + 1 >= argc_)
            usageError_(name + " needs a value");
        return argv_[++i_];
    }
    // What came after "--".
    const std::vector<std::string>& programArgs() const { return programArgs_; }

private:
    int argc_;
    char** argv_;
    const char* usage_;
    Complaint usageError_;
    std::vector<std::string> programArgs_;
    int i_ = 0;
    std::string arg_;
};

}  // namespace rig
