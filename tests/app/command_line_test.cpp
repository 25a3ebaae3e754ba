// The command line, through the real binary and through the parser itself.
#include <getopt.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/options.h"
#include "settings/settings.h"
#include "tests/support/settings_reset.h"
#include "tests/support/subprocess.h"

namespace {

// The path is also passed as argv[0], so the usage text and the C library's diagnostics are
// expected to carry exactly this string.
const std::string kProgram = CIRCLE_STEER_BINARY;

// Compared as a whole, spaces and line ends included: a change to the program's help text needs
// the same change here.
std::string usageText()
{
    return "Usage: " + kProgram + " [options]\n\n"
           "Options:\n"
           "-d | --device name   Video device name [/dev/video0]\n"
           "-h | --help          Print this message\n"
           "-o | --output        JPEG output filename\n"
           "-q | --quality       JPEG quality (0-100)\n"
           "-m | --mmap          Use memory mapped buffers\n"
           "-r | --read          Use read() calls\n"
           "-u | --userptr       Use application allocated buffers\n"
           "-W | --width         width\n"
           "-H | --height        height\n";
}

// Expected on standard error, while the usage that accompanies it goes to standard output.
const std::string kNoOutput = "You have to specify JPEG output filename!\n\n";

// What a case expects on each stream.
enum class Stream { Empty, Usage, NoOutputMessage, DiagnosticThenUsage };

// One run of the binary: its arguments without the program name, the exit status, and what each of
// the two streams must hold.
struct CliCase {
    std::vector<std::string> args;
    int status;
    Stream out;
    Stream err;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CliCase. Without it a failure would show the case as raw bytes; the quotes keep an empty
// argument visible.
void PrintTo(const CliCase& c, std::ostream* os)
{
    for (const auto& a : c.args)
        *os << "'" << a << "' ";
}

// An ASSERT inside returns from this function alone, so after a failure on standard output the
// caller still checks standard error.
void expectStream(const std::string& text, Stream expected)
{
    switch (expected) {
    case Stream::Empty:
        EXPECT_EQ(text, "");
        break;
    case Stream::Usage:
        EXPECT_EQ(text, usageText());
        break;
    case Stream::NoOutputMessage:
        EXPECT_EQ(text, kNoOutput);
        break;
    case Stream::DiagnosticThenUsage: {
        // The diagnostic's wording is the C library's: only its presence counts.
        const std::string usage = usageText();
        // Strictly greater, as the lines below rely on it: a shorter text would make the
        // subtraction wrap round, and an equal one would leave an empty diagnostic, on which
        // back() is undefined.
        ASSERT_GT(text.size(), usage.size()) << text;
        EXPECT_EQ(text.substr(text.size() - usage.size()), usage);
        std::string diagnostic = text.substr(0, text.size() - usage.size());
        EXPECT_NE(diagnostic.find(kProgram), std::string::npos) << diagnostic;
        EXPECT_EQ(diagnostic.back(), '\n');
        break;
    }
    }
}

// These cases run the real binary as a process of its own, because each of them ends the program.
class CommandLineExit : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLineExit, StatusAndStreams)
{
    const CliCase& c = GetParam();
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = processRun(argv);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    expectStream(r.out, c.out);
    expectStream(r.err, c.err);
}

// Options act in the order given: "-h" before "-x" prints the usage with status 0, "-x" before
// "-h" fails with status 1. A long name may be cut to any prefix that fits one option: "--hel" can
// only be help, but "--he" fits height as well and is refused. The last two rows parse without
// complaint and fail only because no output name was given.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineExit,
    testing::Values(
        CliCase{{}, 1, Stream::Usage, Stream::NoOutputMessage},
        CliCase{{"-h"}, 0, Stream::Usage, Stream::Empty},
        CliCase{{"--help"}, 0, Stream::Usage, Stream::Empty},
        CliCase{{"--hel"}, 0, Stream::Usage, Stream::Empty},
        CliCase{{"-h", "-x"}, 0, Stream::Usage, Stream::Empty},
        CliCase{{"-o", "x", "-h", "--bogus"}, 0, Stream::Usage, Stream::Empty},
        CliCase{{"-x", "-h"}, 1, Stream::Empty, Stream::DiagnosticThenUsage},
        CliCase{{"--bogus", "-o", "x"}, 1, Stream::Empty, Stream::DiagnosticThenUsage},
        CliCase{{"-o"}, 1, Stream::Empty, Stream::DiagnosticThenUsage},
        CliCase{{"-q", "50", "-o"}, 1, Stream::Empty, Stream::DiagnosticThenUsage},
        CliCase{{"--output"}, 1, Stream::Empty, Stream::DiagnosticThenUsage},
        CliCase{{"--he"}, 1, Stream::Empty, Stream::DiagnosticThenUsage},
        CliCase{{"-o", "x", "-n"}, 1, Stream::Empty, Stream::DiagnosticThenUsage},
        CliCase{{"-o", "x", "--skip"}, 1, Stream::Empty, Stream::DiagnosticThenUsage},
        CliCase{{"--help=yes"}, 1, Stream::Empty, Stream::DiagnosticThenUsage},
        CliCase{{"-q", "70"}, 1, Stream::Usage, Stream::NoOutputMessage},
        CliCase{{"-m", "-r", "-u", "-W", "1", "-H", "1", "-f", "1", "foo"}, 1,
                Stream::Usage, Stream::NoOutputMessage}));

// The settings the parser leaves behind, for runs that go on.
struct Parsed {
    const char* deviceName;
    int io;
    int width;
    int height;
    int quality;
    int input_format;
    const char* jpegFilename;
};

// The arguments again come without the program name, which the test puts in front.
struct ParseCase {
    std::vector<std::string> args;
    Parsed expected;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    for (const auto& a : c.args)
        *os << "'" << a << "' ";
}

class CommandLineParse : public testing::TestWithParam<ParseCase> {};

// The parser runs inside the test process here, so a row must let it return: arguments that end
// the program would end the whole test run, and belong in the CommandLineExit table.
TEST_P(CommandLineParse, Settings)
{
    const ParseCase& c = GetParam();
    // The parser keeps pointers into argv: the strings must outlive the check.
    std::vector<std::string> storage = {"circle-steer"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    // Pointers are taken only once storage holds all its strings. Growing it afterwards could move
    // the string objects, and short texts kept inside them would move too, leaving argv dangling.
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    // argv ends in a null pointer, as main's does; the count passed below leaves it out by
    // subtracting 1.
    argv.push_back(nullptr);

    // The settings are globals that outlive a case: without the reset, a "-r" from one row would
    // still be in force in the next.
    settingsReset();
    // With GNU getopt, 0 rather than 1 also resets the scanner's hidden state, such as its place
    // within a group like "-rmuo".
    optind = 0;  // a fresh scan for every case
    optionsParse(static_cast<int>(argv.size()) - 1, argv.data());

    const Parsed& e = c.expected;
    EXPECT_STREQ(deviceName, e.deviceName);
    EXPECT_EQ(io, e.io);
    EXPECT_EQ(width, e.width);
    EXPECT_EQ(height, e.height);
    EXPECT_EQ(jpegQuality, e.quality);
    EXPECT_EQ(input_format, e.input_format);
    // EXPECT_STREQ tells a null pointer from an empty string, so the row with an empty "-o"
    // argument proves that the name was set, not left at its null default.
    EXPECT_STREQ(jpegFilename, e.jpegFilename);
}

constexpr int R = IO_METHOD_READ, M = IO_METHOD_MMAP, U = IO_METHOD_USERPTR;
// Written out rather than taken from deviceNameDefault, like the 640, 480 and 70 in the table, so
// that a changed default makes rows fail.
const char* const V0 = "/dev/video0";

// Of a repeated option, or of several I/O methods, the last one stands. Numbers are read up to the
// first character that does not fit: " +101xyz" gives 101 and "abc" gives 0. The quality is then
// cut to an unsigned char without a range check: 300 becomes 300 - 256 = 44, 256 becomes 0 and -1
// becomes 255. Width and height keep their sign, as the -5 shows, and words that are no options
// are passed over.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineParse,
    testing::Values(
        ParseCase{{"-o", "x"}, {V0, M, 640, 480, 70, 0, "x"}},
        ParseCase{{"-o", ""}, {V0, M, 640, 480, 70, 0, ""}},
        ParseCase{{"-ox"}, {V0, M, 640, 480, 70, 0, "x"}},
        ParseCase{{"--output=snap.jpg"}, {V0, M, 640, 480, 70, 0, "snap.jpg"}},
        ParseCase{{"-o", "x", "-o", "y"}, {V0, M, 640, 480, 70, 0, "y"}},
        ParseCase{{"foo", "-o", "x", "bar"}, {V0, M, 640, 480, 70, 0, "x"}},
        ParseCase{{"-q", "300", "-o", "x"}, {V0, M, 640, 480, 44, 0, "x"}},
        ParseCase{{"-q", "abc", "-o", "x"}, {V0, M, 640, 480, 0, 0, "x"}},
        ParseCase{{"-q", "-1", "-o", "x"}, {V0, M, 640, 480, 255, 0, "x"}},
        ParseCase{{"-q", "100", "-o", "x"}, {V0, M, 640, 480, 100, 0, "x"}},
        ParseCase{{"-q", "256", "-o", "x"}, {V0, M, 640, 480, 0, 0, "x"}},
        ParseCase{{"--quality= +101xyz", "-o", "x"}, {V0, M, 640, 480, 101, 0, "x"}},
        ParseCase{{"-q", "10", "-q", "20", "-o", "x"}, {V0, M, 640, 480, 20, 0, "x"}},
        ParseCase{{"-W", "abc", "-o", "x"}, {V0, M, 0, 480, 70, 0, "x"}},
        ParseCase{{"-W320", "-H", "200", "-o", "x"}, {V0, M, 320, 200, 70, 0, "x"}},
        ParseCase{{"--wid", "320", "--heig=-5", "-o", "x"}, {V0, M, 320, -5, 70, 0, "x"}},
        ParseCase{{"-r", "-o", "x"}, {V0, R, 640, 480, 70, 0, "x"}},
        ParseCase{{"-r", "-m", "-o", "x"}, {V0, M, 640, 480, 70, 0, "x"}},
        ParseCase{{"-m", "-r", "-o", "x"}, {V0, R, 640, 480, 70, 0, "x"}},
        ParseCase{{"-u", "-o", "x"}, {V0, U, 640, 480, 70, 0, "x"}},
        ParseCase{{"--userptr", "--read", "-o", "x"}, {V0, R, 640, 480, 70, 0, "x"}},
        ParseCase{{"-f", "7", "-o", "x"}, {V0, M, 640, 480, 70, 7, "x"}},
        ParseCase{{"--input_format=2", "-o", "x"}, {V0, M, 640, 480, 70, 2, "x"}},
        ParseCase{{"-d", "/dev/video1", "-o", "x"}, {"/dev/video1", M, 640, 480, 70, 0, "x"}},
        ParseCase{{"--device=/dev/video2", "-o", "x"}, {"/dev/video2", M, 640, 480, 70, 0, "x"}},
        ParseCase{{"-rmuo", "x"}, {V0, U, 640, 480, 70, 0, "x"}},
        // The counts' long names take no abbreviation from the others.
        ParseCase{{"--wid", "320", "--s", "2", "--f", "3", "-o", "x"}, {V0, M, 320, 480, 70, 0, "x"}}));

// -s and -n: counts of frames, with their long names and abbreviations.
struct CountParse {
    std::vector<std::string> args;
    unsigned int skip;
    unsigned int frames;
};

void PrintTo(const CountParse& c, std::ostream* os)
{
    for (const auto& a : c.args)
        *os << "'" << a << "' ";
}

class CountOptions : public testing::TestWithParam<CountParse> {};

TEST_P(CountOptions, Settings)
{
    const CountParse& c = GetParam();
    // The output name is given in front of every row, since a run without one ends in the usage
    // message; this lets the row with no arguments test the defaults.
    std::vector<std::string> storage = {"circle-steer", "-o", "x"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    settingsReset();
    optind = 0;
    optionsParse(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_EQ(framesToSkip, c.skip);
    EXPECT_EQ(framesToHandle, c.frames);
}

// The empty row pins the defaults, 0 skipped and 1 handled. 4294967295 is the largest 32-bit
// unsigned value and must arrive whole, which a conversion through a 32-bit int could not
// represent. Leading zeros are accepted, and a repeated count takes its last value.
INSTANTIATE_TEST_SUITE_P(
    Table, CountOptions,
    testing::Values(CountParse{{}, 0, 1},
                    CountParse{{"-s", "5"}, 5, 1},
                    CountParse{{"-n", "0"}, 0, 0},
                    CountParse{{"-s25", "-n7"}, 25, 7},
                    CountParse{{"--skip=10", "--frames", "3"}, 10, 3},
                    CountParse{{"--sk", "1", "--fr=2"}, 1, 2},
                    CountParse{{"-n", "007"}, 0, 7},
                    CountParse{{"-n", "4294967295", "-s", "4294967295"}, 4294967295u, 4294967295u},
                    CountParse{{"-n", "2", "-n", "9"}, 0, 9}));

}  // namespace
