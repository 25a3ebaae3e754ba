// SerialComm against a real pseudo-terminal: the master side plays the drive
// controller.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/SerialComm.h"
#include "tests/support/console_capture.h"
#include "tests/link/port_log.h"
#include "tests/support/pty_peer.h"

namespace {

const std::string stopLine = "D,0,0\r\n";

// Gives the terminal the settings of a fresh login line (echo, line editing,
// CR/NL translation, slow speed), so that connect has something to undo.
void portCook(const std::string& path)
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    // Seven bits, parity and hang-up on close all differ from the CS8, CREAD and CLOCAL that
    // connect is expected to leave.
    t.c_cflag = CS7 | PARENB | CREAD | HUPCL;
    t.c_cc[VMIN] = 1;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    // The settings belong to the terminal, not to this descriptor, so connect still finds them
    // when it opens the path again.
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    close(fd);
}

// Waits until the bytes written into one side of the terminal can be read
// on the other, so that a test sees them all on its first read.
void inputSettle(int fd, int count)
{
    // Gives up after 2000 rests of 1 ms. The check after the loop asks for the exact count, so
    // surplus bytes fail the test as well as missing ones.
    for (int i = 0; i < 2000 && pendingInput(fd) < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(pendingInput(fd), count);
}

// Connects before each test and starts the log afterwards, so the calls made by connect are not in
// it. A test that calls disconnect itself has to set closed, or TearDown would close the same
// descriptor number a second time.
class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.connect(peer.slavePath().c_str(), B230400), 0);
        portWatch(link.portFd);
    }

    void TearDown() override
    {
        portUnwatch();
        if (!closed)
            close(link.portFd);
    }

    void farEndSend(const std::string& bytes)
    {
        // This goes to the master side, which is not the watched descriptor, so it leaves no entry
        // in the log.
        ASSERT_EQ(write(peer.masterFd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    PtyPeer peer;
    SerialComm link;
    bool closed = false;
};

TEST(SerialConnect, LeavesThePortRawAtTheGivenSpeed)
{
    PtyPeer peer;
    portCook(peer.slavePath());
    SerialComm link;
    // Starts at a value that the check below rejects, so the 0 has to come from connect.
    int result = -1;
    ConsoleText console =
        consoleCapture([&] { result = link.connect(peer.slavePath().c_str(), B230400); });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(console.out + console.err, "");

    termios t;
    ASSERT_EQ(tcgetattr(link.portFd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B230400));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B230400));
    // The speed bits are part of c_cflag as well; they are masked out because the two checks above
    // cover them.
    EXPECT_EQ(t.c_cflag & ~CBAUD, static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    // With VMIN and VTIME both 0, a read returns at once with whatever is there, even if that is
    // nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(fcntl(link.portFd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR | O_NONBLOCK);

    // A cooked line would turn "\n" into "\r\n", "\r" into "\n", hold input
    // back until a line end and echo it.
    std::string line = "D,-200,200\r\n";
    EXPECT_EQ(link.writeData(line.data(), static_cast<int>(line.size()), 6000),
              static_cast<int>(line.size()));
    EXPECT_EQ(peer.receiveAll(0.2), line);

    ASSERT_EQ(write(peer.masterFd(), "a\rb", 3), 3);
    inputSettle(link.portFd, 3);
    char buffer[8] = {};
    EXPECT_EQ(link.readData(buffer, 3, 6000), 3);
    EXPECT_EQ(std::string(buffer, 3), "a\rb");
    // Anything that arrived here would be an echo of the three bytes just sent.
    EXPECT_EQ(peer.receiveAll(0.1), "");
    close(link.portFd);
}

// A pseudo-terminal takes every speed code. A plain number of baud is none:
// the speed calls refuse it, and the port gets the raw settings without the
// speed asked for, the way a UART does whose clock cannot make the speed.
TEST(SerialConnect, WarnsWhenThePortRunsAtAnotherSpeed)
{
    PtyPeer peer;
    portCook(peer.slavePath());
    SerialComm link;
    int result = -1;
    ConsoleText console =
        consoleCapture([&] { result = link.connect(peer.slavePath().c_str(), 230400); });
    // The wrong speed is only a warning: connect still succeeds, and the stop line below goes
    // through.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(console.err,
              "tcsetattr: " + peer.slavePath() + " runs at another speed than requested\n");
    EXPECT_EQ(console.out, "");

    termios t;
    ASSERT_EQ(tcgetattr(link.portFd, &t), 0);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(link.writeData(stopLine.data(), 7, 6000), 7);
    EXPECT_EQ(peer.receiveAll(0.2), stopLine);
    close(link.portFd);
}

TEST(SerialConnect, FailsQuietlyOnAMissingPath)
{
    SerialComm link;
    int result = 0;
    int error = 0;
    // errno is copied inside the capture, directly after connect, before restoring the streams can
    // overwrite it.
    ConsoleText console = consoleCapture([&] {
        result = link.connect("/nonexistent/ttyS0", B230400);
        error = errno;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(link.portFd, -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(console.out + console.err, "");
}

TEST(SerialConnect, ReportsANonTerminalButKeepsItOpen)
{
    SerialComm link;
    int result = -1;
    ConsoleText console = consoleCapture([&] { result = link.connect("/dev/null", B230400); });
    EXPECT_EQ(result, 0);
    // The text is compared byte for byte, the second colon included.
    EXPECT_EQ(console.err, std::string("tcsetattr: : ") + strerror(ENOTTY) + "\n");
    EXPECT_EQ(console.out, "");
    // F_GETFD fails on a closed descriptor, so any other answer shows that the port is still open.
    EXPECT_NE(fcntl(link.portFd, F_GETFD), -1);
    close(link.portFd);
}

TEST_F(SerialPort, NothingHappensForLengthsOfZeroOrLess)
{
    farEndSend("xyz");
    inputSettle(link.portFd, 3);
    for (int length : {0, -1, -100}) {
        SCOPED_TRACE(length);
        // Each length gets an empty log, so a call made for one cannot be blamed on another.
        portWatch(link.portFd);
        char buffer[4] = {};
        int got = -1;
        int sent = -1;
        ConsoleText console = consoleCapture([&] {
            got = link.readData(buffer, length, 6000);
            sent = link.writeData("abc", length, 6000);
        });
        EXPECT_EQ(got, 0);
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(portCalls(), std::vector<std::string>{});
        EXPECT_EQ(console.out + console.err, "");
    }
    // The three bytes sent at the start are still waiting, so no read has taken them.
    EXPECT_EQ(pendingInput(link.portFd), 3);
    EXPECT_EQ(peer.receiveAll(0.1), "");
}

TEST_F(SerialPort, SilentPortTimesOutAfterTimeoutOver100Attempts)
{
    // Below 100 the allowance would be 0: one attempt, never an endless loop.
    struct Case { int timeout; int attempts; };
    // Only whole hundreds count: 6000 gives 60 attempts, 250 gives 2 and 150 gives 1. From 99
    // down, negative values included, one attempt remains.
    for (Case c : {Case{6000, 60}, Case{250, 2}, Case{150, 1}, Case{99, 1}, Case{0, 1},
                   Case{-500, 1}}) {
        SCOPED_TRACE(c.timeout);
        portWatch(link.portFd);
        char buffer[10];
        int got = -1;
        ConsoleText console = consoleCapture([&] { got = link.readData(buffer, 10, c.timeout); });
        EXPECT_EQ(got, 0);
        EXPECT_EQ(console.out, "timeout in receiving...\n");
        EXPECT_EQ(console.err, "");
        EXPECT_EQ(portCallCount("read"), c.attempts);
        // Every attempt is followed by a pause, the last one too, so both counts agree and the log
        // ends with a pause.
        EXPECT_EQ(portCallCount("pause"), c.attempts);
        EXPECT_EQ(portCalls().back(), "pause 100");
    }
}

TEST_F(SerialPort, ReadInTwoPartsPausesOnceAndPrintsNothing)
{
    farEndSend("abcd");
    inputSettle(link.portFd, 4);
    // The hook runs when the first read already has its four bytes but has not yet returned to
    // readData. The other six are therefore waiting before the second attempt, and that attempt
    // finds them all.
    portAfterRead([&](int reads) {
        if (reads == 1) {
            farEndSend("efghij");
            inputSettle(link.portFd, 6);
        }
    });
    char buffer[10] = {};
    int got = -1;
    ConsoleText console = consoleCapture([&] { got = link.readData(buffer, 10, 6000); });
    EXPECT_EQ(got, 10);
    EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
    // The second read asks only for the missing part, 10 - 4 = 6. It completes the buffer, so no
    // pause follows.
    EXPECT_EQ(portCalls(), (std::vector<std::string>{"read 10", "pause 100", "read 6"}));
    EXPECT_EQ(console.out + console.err, "");
}

TEST_F(SerialPort, TransferDoneAtFirstAttemptMakesNoPause)
{
    // 50 allows a single attempt, which has to be enough when the bytes are ready.
    for (int timeout : {6000, 50}) {
        SCOPED_TRACE(timeout);
        farEndSend("abc");
        inputSettle(link.portFd, 3);
        portWatch(link.portFd);
        char buffer[3];
        int got = -1;
        int sent = -1;
        ConsoleText console = consoleCapture([&] {
            got = link.readData(buffer, 3, timeout);
            sent = link.writeData(stopLine.data(), 7, timeout);
        });
        EXPECT_EQ(got, 3);
        EXPECT_EQ(sent, 7);
        EXPECT_EQ(portCalls(), (std::vector<std::string>{"read 3", "write " + stopLine}));
        EXPECT_EQ(console.out + console.err, "");
        EXPECT_EQ(peer.receiveAll(0.1), stopLine);
    }
}

TEST_F(SerialPort, RefusedWritesGiveUpShortAfter60Attempts)
{
    // Nobody reads the master side during this test, so the terminal stays full for all the
    // attempts.
    portJam(link.portFd);
    portWatch(link.portFd);
    int sent = -1;
    ConsoleText console = consoleCapture([&] { sent = link.writeData(stopLine.data(), 7, 6000); });
    // How much was taken is left open, as the terminal may still find room for a few bytes.
    EXPECT_LT(sent, 7);
    EXPECT_EQ(portCallCount("write"), 60);
    EXPECT_EQ(portCallCount("pause"), 60);
    // Unlike a read that times out, a write that gives up prints nothing; the short count is the
    // only sign.
    EXPECT_EQ(console.out + console.err, "");
}

TEST_F(SerialPort, DisconnectLetsASlowReaderTakeTheLastLine)
{
    // Without this the terminal would pass the line on at once and report an empty output queue,
    // and disconnect would have nothing to wait for.
    portEmulateUart(peer.masterFd());
    ASSERT_EQ(link.writeData(stopLine.data(), 7, 6000), 7);
    // The emulated queue is the unread input of the far end, so the line has to be there before
    // disconnect looks.
    inputSettle(peer.masterFd(), 7);

    std::string received;
    // The reader starts 30 ms late. A disconnect that flushed without waiting would throw the line
    // away before it was read.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        received = peer.receiveAll(0.3);
    });
    link.disconnect();
    closed = true;
    // received belongs to the reader thread until this join.
    reader.join();

    EXPECT_EQ(received, stopLine);
    // close is not logged, so the flush of both directions is the last entry.
    EXPECT_EQ(portCalls().back(), "flush " + std::to_string(TCIOFLUSH));
    EXPECT_EQ(fcntl(link.portFd, F_GETFD), -1);
}

TEST_F(SerialPort, DisconnectDoesNotWaitForeverOnAStuckLine)
{
    // Nothing reads the far end here, so the emulated queue stays at 7 bytes and disconnect can
    // only end by giving up.
    portEmulateUart(peer.masterFd());
    ASSERT_EQ(link.writeData(stopLine.data(), 7, 6000), 7);
    inputSettle(peer.masterFd(), 7);

    auto start = std::chrono::steady_clock::now();
    link.disconnect();
    closed = true;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    // An upper bound for the test, not the length of the wait.
    EXPECT_LT(took.count(), 2.0);
    EXPECT_EQ(portCalls().back(), "flush " + std::to_string(TCIOFLUSH));
    EXPECT_EQ(fcntl(link.portFd, F_GETFD), -1);
}

}  // namespace
