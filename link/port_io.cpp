#include "link/port_io.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

class RetryBudget {
public:
    explicit RetryBudget(const PortRetry& retry) : retry_(retry), pausesLeft_(retry.attempts)
    {
        // Without a clock a time limit cannot be kept: nothing is tried.
        started_ = retry.timeLimitNs <= 0 || clock_gettime(CLOCK_MONOTONIC, &start_) == 0;
    }

    bool started() const { return started_; }

    // After an attempt that left the work undone: whether to try again.
    bool again()
    {
        if (retry_.timeLimitNs > 0 && nanosecondsSinceStart() >= retry_.timeLimitNs)
            return false;
        retry_.pause();
        return retry_.attempts <= 0 || --pausesLeft_ > 0;
    }

private:
    long nanosecondsSinceStart() const
    {
        timespec now;
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return 0x7fffffffL;  // no clock: no more waiting
        return (now.tv_sec - start_.tv_sec) * 1000000000L + (now.tv_nsec - start_.tv_nsec);
    }

    const PortRetry& retry_;
    int pausesLeft_;
    bool started_ = false;
    timespec start_ = {};
};

// `call(bytes, count)` is one read or write of the rest.
template <typename Byte, typename Call>
int transfer(Byte* bytes, int length, const PortRetry& retry, Call call)
{
    RetryBudget budget(retry);
    if (!budget.started())
        return 0;
    int done = 0;
    while (done < length) {
        ssize_t n = call(bytes + done, static_cast<size_t>(length - done));
        if (n >= 0)
            done += static_cast<int>(n);
        else if (retry.failureEnds && errno != EAGAIN && errno != EINTR)
            break;
        if (done < length && !budget.again())
            break;
    }
    return done;
}

}  // namespace

int portWrite(int fd, const char* data, int length, const PortRetry& retry)
{
    return transfer(data, length, retry, [fd](const char* from, size_t count) { return write(fd, from, count); });
}

int portRead(int fd, char* buffer, int length, const PortRetry& retry)
{
    return transfer(buffer, length, retry, [fd](char* into, size_t count) { return read(fd, into, count); });
}

bool portDrain(int fd, const PortRetry& retry)
{
    RetryBudget budget(retry);
    if (!budget.started())
        return false;
    for (;;) {
        int pending = 0;
        if (ioctl(fd, TIOCOUTQ, &pending) == -1)
            return false;
        if (pending <= 0)
            return true;
        if (!budget.again())
            return false;
    }
}
