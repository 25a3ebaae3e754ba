// The rate of a long run on the rig, against the frame handler alone, in one
// run of this program on this machine:
//
//   - `-n 0` on a picture without a ball: frames a second, against those the
//     frame handler allows (its time on the same picture, in this process);
//     goal at least 0.9 times;
//   - `-n 0` on a picture with a ball: decisions a second, against
//     1 / (0.1 s + one frame's work); goal at least 1;
//   - the maximum resident size after 10,000 frames against that after 100;
//     goal within 1 %;
//   - the time from the start to the first drive line of a single run and of
//     one with `-s 0`, medians of several; goal the same (and, with
//     BASELINE_PROGRAM=path, the same as that program's, e.g. main's build).
//
// Built with -DCIRCLE_STEER_BENCH=ON beside the rig (a build with the tests):
//   cmake -S . -B build -DCIRCLE_STEER_BENCH=ON && cmake --build build --target run_rate_bench
//   build/bench/run_rate_bench
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "link/steer.h"
#include "settings/settings.h"
#include "tests/support/pty_peer.h"
#include "tests/support/subprocess.h"
#include "tests/vision/synthetic_frame.h"
#include "vision/frame_handler.h"
#include "vision/images.h"

// The handler here without the steering stage's pause and serial port: what
// is timed is one frame's work.
void targetSteer(const DetectedCircle*) {}

namespace {

const std::string kStop = "D,0,0\r\n";
const std::string kTurnRight = "D,200,-200\r\n";

double now()
{
    return monotonicSeconds();
}

// Seconds a frame of the rig's picture takes in the frame handler: the
// picture as the rig's sample draws it (stage_run's scenes), in RGB 5:6:5,
// the program's default format, snapshot included.
// With `paused`, each frame comes after 0.1 s of sleep, as in a run that
// turns: caches and the processor's clock cool down meanwhile.
double handlerSeconds(bool ball, bool paused = false)
{
    const cv::Mat scene = ball ? floorBallImage(frameSize, {320, 250}, 50) : floorBallImage(frameSize, {0, 0}, 0);
    const Bytes frame = rgb565Bytes(scene);
    width = frameSize.width;
    height = frameSize.height;
    input_format = 0;
    imagesCreate();
    // The console lines go where they do not cost a terminal's time.
    fflush(stdout);
    int out = dup(1), err = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    for (int i = 0; i < 20; ++i)
        imageProcess(frame.data());
    std::vector<double> times;
    for (int i = 0; i < (paused ? 20 : 200); ++i) {
        if (paused)
            usleep(100000);
        const double start = now();
        imageProcess(frame.data());
        times.push_back(now() - start);
    }
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(null);
    close(out);
    close(err);
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// The program on the rig, its drive lines read as they come.
class RigChild {
public:
    RigChild(const std::string& program, const std::vector<std::string>& args, const std::string& picture)
    {
        char dir[] = "/tmp/circle-steer-run-rate-XXXXXX";
        if (!mkdtemp(dir)) {
            perror("mkdtemp");
            exit(1);
        }
        dir_ = dir;
        std::vector<std::string> env = environmentWith({{"LD_PRELOAD", RIG_PRELOAD},
                                                        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                                        {"RIG_DEVICE", "/dev/video0"},
                                                        {"RIG_IMAGE", std::string(RIG_SAMPLES) + "/" + picture},
                                                        {"RIG_SERIAL_PATH", CIRCLE_STEER_SERIAL_PORT},
                                                        {"RIG_SERIAL_TARGET", pty_.slavePath()}});
        std::vector<std::string> argv = {program, "-o", "x"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a = pointersTo(argv), e = pointersTo(env);
        started_ = now();
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
    }
    ~RigChild()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        std::string rm = "rm -rf '" + dir_ + "'";
        if (system(rm.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }

    // Reads for at most `seconds`; the time each complete `line` arrived.
    void readFor(double seconds)
    {
        const double end = now() + seconds;
        while (now() < end) {
            pollfd p = {pty_.masterFd(), POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            char buf[512];
            const ssize_t n = read(pty_.masterFd(), buf, sizeof buf);
            if (n <= 0)
                continue;
            bytes_.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = bytes_.find('\n')) != std::string::npos; bytes_.erase(0, nl + 1))
                lines_.push_back({now(), bytes_.substr(0, nl + 1)});
        }
    }
    // Reads until `count` lines equal to `line` have come (false after `seconds`).
    bool awaitLines(const std::string& line, size_t count, double seconds)
    {
        const double end = now() + seconds;
        while (linesOf(line) < count && now() < end)
            readFor(0.01);
        return linesOf(line) >= count;
    }
    size_t linesOf(const std::string& line) const
    {
        return static_cast<size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.text == line; }));
    }
    // Lines of this kind a second, from the median time between two of
    // them after line number `from` of its kind: a moment that the
    // machine's other work takes from the program does not count.
    double rateFrom(const std::string& line, size_t from) const
    {
        std::vector<double> at;
        for (const Line& l : lines_)
            if (l.text == line)
                at.push_back(l.at);
        if (at.size() < from + 3)
            return 0;
        std::vector<double> gaps;
        for (size_t i = from + 1; i < at.size(); ++i)
            gaps.push_back(at[i] - at[i - 1]);
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        return 1 / gaps[gaps.size() / 2];
    }
    // Seconds from the start to the first line.
    double firstLineAfter() const { return lines_.empty() ? -1 : lines_.front().at - started_; }
    // Open descriptors and mappings, the fewest seen over the next few
    // frames (a frame holds the snapshot's file for a moment).
    std::pair<size_t, size_t> descriptorsAndMappings()
    {
        const std::string proc = "/proc/" + std::to_string(pid_);
        size_t fds = SIZE_MAX, maps = SIZE_MAX;
        const size_t until = linesOf(kStop) + 5;
        while (linesOf(kStop) < until) {
            size_t n = 0;
            if (DIR* d = opendir((proc + "/fd").c_str())) {
                while (dirent* e = readdir(d))
                    n += e->d_name[0] != '.' ? 1 : 0;
                closedir(d);
            }
            fds = std::min(fds, n);
            std::ifstream in(proc + "/maps");
            n = 0;
            for (std::string line; std::getline(in, line);)
                ++n;
            maps = std::min(maps, n);
            readFor(0.001);
        }
        return {fds, maps};
    }
    // VmHWM, the maximum resident size so far, in kB.
    long maxResidentKb() const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return atol(line.c_str() + 6);
        return -1;
    }

private:
    struct Line {
        double at;
        std::string text;
    };
    PtyPeer pty_;
    std::string dir_;
    pid_t pid_ = -1;
    double started_ = 0;
    std::string bytes_;
    std::vector<Line> lines_;
};

// Lines of one kind a second, over `seconds` after a warm-up.
double lineRate(const std::string& picture, const std::string& line, double seconds)
{
    RigChild child(CIRCLE_STEER_BINARY, {"-n", "0"}, picture);
    if (!child.awaitLines(line, 3, 30))
        return 0;
    const size_t before = child.linesOf(line);
    child.readFor(seconds);
    return child.rateFrom(line, before);
}

struct Variant {
    std::string program;
    std::vector<std::string> args;
    std::vector<double> times;
};

// Runs of each variant in turn, so that the machine's load falls on all
// alike; the median of each.
void firstLines(std::vector<Variant>& variants, int runs)
{
    for (int i = 0; i < runs; ++i)
        for (Variant& v : variants) {
            RigChild child(v.program, v.args, "ball-left.png");
            if (child.awaitLines(kTurnRight, 1, 30))
                v.times.push_back(child.firstLineAfter());
        }
    for (Variant& v : variants)
        std::sort(v.times.begin(), v.times.end());
}

double median(const std::vector<double>& sorted)
{
    return sorted.empty() ? -1 : sorted[sorted.size() / 2];
}

}  // namespace

int main()
{
    char dir[] = "/tmp/circle-steer-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror("scratch directory");
        return 1;
    }
    imageThreadsLimit();
    handlerSeconds(false);  // warms the caches and the processor's clock
    const double noBallWork = handlerSeconds(false);
    const double ballWork = handlerSeconds(true);
    printf("frame handler alone: %.2f ms a frame without a ball (%.1f frames/s), %.2f ms with one\n",
           noBallWork * 1e3, 1 / noBallWork, ballWork * 1e3);

    // In turn, three times: the handler alone, then the program; the
    // machine's load changes, so each ratio is of neighbours, and the median
    // one counts.
    std::vector<std::pair<double, double>> noBallRuns;  // ratio, rate
    for (int i = 0; i < 3; ++i) {
        const double work = handlerSeconds(false);
        const double rate = lineRate("no-ball.png", kStop, 3);
        printf("-n 0, no ball:   %7.1f frames/s     = %.2f x the handler's %.1f\n", rate, rate * work, 1 / work);
        noBallRuns.emplace_back(rate * work, rate);
    }
    std::sort(noBallRuns.begin(), noBallRuns.end());
    const double noBall = noBallRuns[1].second;
    printf("-n 0, no ball, the median: %.2f x   (goal >= 0.9)\n", noBallRuns[1].first);
    const double ball = lineRate("ball-left.png", kTurnRight, 10);
    const double ballGoal = 1 / (0.1 + ballWork);
    printf("-n 0, with ball: %7.3f decisions/s  = %.4f x 1/(0.1 s + %.2f ms) = %.3f   (goal >= 1)\n", ball,
           ball / ballGoal, ballWork * 1e3, ballGoal);
    // The pause's own lateness: a sleep of 0.1 s ends later than asked, by
    // the kernel's timer and the wake-up of this machine.
    std::vector<double> late;
    for (int i = 0; i < 10; ++i) {
        const double start = now();
        usleep(100000);
        late.push_back(now() - start - 0.1);
    }
    std::sort(late.begin(), late.end());
    const double lateness = late[late.size() / 2];
    const double ballWorkPaused = handlerSeconds(true, true);
    printf("                 = %.4f x 1/(0.1 s + the sleep's own %.2f ms late + %.2f ms, the work after a pause)\n",
           ball * (0.1 + lateness + ballWorkPaused), lateness * 1e3, ballWorkPaused * 1e3);
    // The program's whole work on a frame, capture and drive lines included:
    // what a frame costs it besides the pause.
    const double programWork = 1 / noBall;
    printf("                 = %.4f x 1/(0.1 s + the program's %.2f ms a frame without a ball)\n",
           ball * (0.1 + programWork), programWork * 1e3);

    {
        RigChild child(CIRCLE_STEER_BINARY, {"-n", "0"}, "no-ball.png");
        const bool hundred = child.awaitLines(kStop, 100, 60);
        const long at100 = child.maxResidentKb();
        const auto open100 = child.descriptorsAndMappings();
        const bool tenThousand = hundred && child.awaitLines(kStop, 10000, 600);
        const long at10000 = child.maxResidentKb();
        const auto open10000 = child.descriptorsAndMappings();
        if (tenThousand && at100 > 0) {
            printf("max RSS: %ld kB after 100 frames, %ld kB after 10,000: %+.2f %%   (goal within 1 %%)\n",
                   at100, at10000, 100.0 * static_cast<double>(at10000 - at100) / static_cast<double>(at100));
            printf("descriptors %zu and mappings %zu after 100 frames, %zu and %zu after 10,000   (goal the same)\n",
                   open100.first, open100.second, open10000.first, open10000.second);
        } else
            printf("max RSS: the run did not reach 10,000 frames\n");
    }

    const int runs = 21;
    std::vector<Variant> variants = {{CIRCLE_STEER_BINARY, {}, {}}, {CIRCLE_STEER_BINARY, {"-s", "0"}, {}}};
    const char* baseline = getenv("BASELINE_PROGRAM");
    if (baseline)
        variants.push_back({baseline, {}, {}});
    firstLines(variants, runs);
    printf("first decision (median of %d, taken in turn): %.1f ms plain, %.1f ms with -s 0", runs,
           median(variants[0].times) * 1e3, median(variants[1].times) * 1e3);
    if (baseline)
        printf(", %.1f ms by %s", median(variants[2].times) * 1e3, baseline);
    printf("   (goal the same)\n");
    return 0;
}
