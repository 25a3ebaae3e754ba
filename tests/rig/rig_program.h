// The real program on the rig as a child process that a test can watch and
// signal while it runs, with the pseudo-terminal as its drive controller.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/pty_peer.h"
#include "tests/support/temp_dir.h"

using Knobs = std::vector<std::pair<std::string, std::string>>;

extern const std::string kTurnRight;  // what ball-left.png makes the program send
extern const std::string kStop;

std::string samplePicture(const std::string& name);

struct ProgramLaunch {
    std::vector<std::string> args = {"-o", "x"};
    std::string picture;              // RIG_IMAGE; empty: the rig's grey
    Knobs knobs;                      // more RIG_* settings
    std::vector<int> closed;          // descriptors the program starts without
    std::vector<int> ignored;         // signals it starts with ignored
    bool stdoutBrokenPipe = false;    // standard output a pipe nobody reads
    long openFileLimit = -1;          // RLIMIT_NOFILE; -1: as inherited
    bool serialMissing = false;       // the serial port leads to no file
    bool rigLog = true;               // RIG_LOG (the rig keeps it open)
};

class RigProgram {
public:
    explicit RigProgram(const ProgramLaunch& launch);
    ~RigProgram();
    RigProgram(const RigProgram&) = delete;
    RigProgram& operator=(const RigProgram&) = delete;

    // Reads the controller's side until `text` has arrived (true) or the
    // time is up (false).
    bool serialAwait(const std::string& text, double seconds);
    // Reads the rig's log until a line starts with `call` or the time is up.
    bool logAwait(const std::string& call, double seconds);
    void signalSend(int sig);
    // Reads what has arrived so far, without waiting.
    void serialPoll() { serialRead(0); }
    // Waits at most `seconds` for the end, then kills the program; false
    // when it had to be killed.
    bool finish(double seconds = 60);

    int pid() const { return pid_; }
    const std::string& serial() const { return serial_; }
    int status() const { return status_; }          // -1 unless it exited
    int termSignal() const { return termSignal_; }  // 0 unless a signal ended it
    std::string out() const;
    std::string err() const;
    std::vector<std::string> log() const;
    std::string snapshotPath() const { return dir_.file("img1.jpg"); }

private:
    void serialRead(int waitMs);

    TempDir dir_;
    PtyPeer pty_;
    int pid_ = -1;
    bool running_ = false;
    std::string serial_;
    int status_ = -1;
    int termSignal_ = 0;
};

// The complete lines of what the controller received (each ends with "\n").
std::vector<std::string> completeLines(const std::string& bytes);
