/*
 * Moves bytes over a non-blocking descriptor by repeating partial reads or writes until the length
 * is reached or the tries run out. portWrite and portRead share one loop, and portDrain polls the
 * output queue under the same kind of budget.
 */
#include "link/port_io.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

class RetryBudget {
public:
    explicit RetryBudget(const PortRetry& retry) : retry_(retry), pausesLeft_(retry.attempts) {}

    // After an attempt that left the work undone: whether to try again.
    bool again()
    {
        retry_.pause();
        // The pause comes before the count, so 3 attempts mean three calls and three pauses, the
        // last one just before giving up.
        return --pausesLeft_ > 0;
    }

private:
    // Held by reference: the PortRetry must outlive the budget.
    const PortRetry& retry_;
    int pausesLeft_;
};

// `call(bytes, count)` is one read or write of the rest.
template <typename Byte, typename Call>
int transfer(Byte* bytes, int length, const PortRetry& retry, Call call)
{
    RetryBudget budget(retry);
    int done = 0;
    while (done < length) {
        ssize_t n = call(bytes + done, static_cast<size_t>(length - done));
        if (n >= 0)
            done += static_cast<int>(n);
        else if (retry.failureEnds && errno != EAGAIN && errno != EINTR)
            break;
        // Progress does not refill the budget: 7 bytes taken one at a time need at least 7
        // attempts.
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
