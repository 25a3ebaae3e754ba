// The far end of a pseudo-terminal: stands in for the drive controller.
#pragma once

#include <string>
#include <vector>

struct ReceivedChunk {
    double seconds;      // monotonic time when the bytes were read
    std::string bytes;
};

class PtyPeer {
public:
    PtyPeer();           // opens a pseudo-terminal pair; throws on failure
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // Reads whatever arrives within the given time; each read is one chunk.
    std::vector<ReceivedChunk> receiveFor(double seconds);
    // All bytes that arrive within the given time, concatenated.
    std::string receiveAll(double seconds);

private:
    int master_ = -1;
    int slave_ = -1;     // kept open so the master never sees a hang-up
    std::string slavePath_;
};

double monotonicSeconds();
