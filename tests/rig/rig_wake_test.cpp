// A camera that wakes up as real ones do: its first frames badly exposed,
// ramping to the picture (RIG_EXPOSURE), and its first frame a while after
// the stream starts (RIG_FIRST_FRAME); and a picture that another process
// replaces while the camera streams (RIG_IMAGE_LIVE).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/rig_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

void greyPpmWrite(const std::string& path, int level)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    out << std::string(static_cast<size_t>(kWidth) * kHeight * 3, static_cast<char>(level));
}

std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sizeStep(const std::string& format)
{
    return "sfmt:" + std::to_string(kWidth) + ":" + std::to_string(kHeight) + ":" + format;
}

// The probe's step that keeps frame `i` in frame-I.raw of `dir`.
std::string dumpStep(const TempDir& dir, int i)
{
    return "dump:" + dir.file("frame-" + std::to_string(i) + ".raw");
}

// Steps that take `count` frames one after the other from one memory-mapped
// buffer, each dumped.
std::vector<std::string> framesSteps(const TempDir& dir, int count, const std::string& format)
{
    std::vector<std::string> steps = {"open", sizeStep(format), "reqbufs:mmap:1", "mmap:0", "qbuf:0", "streamon"};
    for (int i = 0; i < count; ++i)
        steps = steps + std::vector<std::string>{"select:5000", "dqbuf", dumpStep(dir, i), "qbuf:0"};
    return steps;
}

std::vector<unsigned char> frameTaken(const TempDir& dir, int i)
{
    return fileBytes(dir.file("frame-" + std::to_string(i) + ".raw"));
}

// Every byte of the frame is `level`: in RGB3 the picture's own bytes.
bool allBytes(const std::vector<unsigned char>& frame, int level)
{
    return !frame.empty() && std::all_of(frame.begin(), frame.end(), [&](unsigned char b) { return b == level; });
}

std::string levelsOf(const std::vector<unsigned char>& frame)
{
    if (frame.empty())
        return "no frame";
    auto [low, high] = std::minmax_element(frame.begin(), frame.end());
    return std::to_string(*low) + " to " + std::to_string(*high);
}

// A grey picture of 150 over three settling frames: frame 0 black or white,
// then a third of the way and two thirds, frame 3 (the fourth) and after it
// the picture, whether frames come from buffers or from read().
TEST(RigWake, ExposureRampsToThePictureOverTheFirstFrames)
{
    struct Case {
        const char* knob;
        bool byRead;
        std::vector<int> levels;
    } cases[] = {
        {"dark:3", false, {0, 50, 100, 150, 150}},
        {"bright:3", false, {255, 220, 185, 150, 150}},   // 255 - 105 k / 3
        {"dark:2", true, {0, 75, 150, 150}},
        {"dark:0", false, {150, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.knob) + (c.byRead ? " by read()" : ""));
        TempDir dir("rig-wake");
        std::string picture = dir.file("grey.ppm");
        greyPpmWrite(picture, 150);
        const int count = static_cast<int>(c.levels.size());
        std::vector<std::string> steps = framesSteps(dir, count, "RGB3");
        if (c.byRead) {
            steps = {"open", sizeStep("RGB3")};
            for (int i = 0; i < count; ++i)
                steps = steps + std::vector<std::string>{"select:5000", "read:100000", dumpStep(dir, i)};
        }
        ProcessResult r = probeRun(steps, {{"RIG_IMAGE", picture}, {"RIG_EXPOSURE", c.knob}});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int i = 0; i < count; ++i) {
            std::vector<unsigned char> frame = frameTaken(dir, i);
            EXPECT_EQ(frame.size(), static_cast<size_t>(kWidth) * kHeight * 3) << "frame " << i;
            EXPECT_TRUE(allBytes(frame, c.levels[static_cast<size_t>(i)]))
                << "frame " << i << ": " << levelsOf(frame) << ", want " << c.levels[static_cast<size_t>(i)];
        }
    }
}

// In a format that mixes the channels, the last settling frame is still off
// and the next one is exactly the frame of a camera that never settled.
TEST(RigWake, TheFrameAfterTheRampIsThePictureInEveryByte)
{
    TempDir plain("rig-wake"), waking("rig-wake");
    ProcessResult r = probeRun(framesSteps(plain, 1, "YUYV"), {});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* kind : {"dark", "bright"}) {
        SCOPED_TRACE(kind);
        r = probeRun(framesSteps(waking, 5, "YUYV"), {{"RIG_EXPOSURE", std::string(kind) + ":4"}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(frameTaken(waking, 3), frameTaken(plain, 0));
        EXPECT_EQ(frameTaken(waking, 4), frameTaken(plain, 0));
    }
}

// "since-mark -> MS" of the probe's transcript.
long sinceMark(const ProcessResult& r)
{
    for (const std::string& line : linesOf(r.out))
        if (line.rfind("since-mark -> ", 0) == 0)
            return std::atol(line.c_str() + 14);
    return -1;
}

// No frame until the delay has passed: select waits for it (no longer),
// a non-blocking call finds nothing, and a blocking one waits it out.
// Times only from below, but for the wait that must end before its
// timeout: a busy machine makes them longer, never shorter.
TEST(RigWake, FirstFrameComesTheDelayAfterTheStreamStarts)
{
    const Knobs knobs = {{"RIG_FIRST_FRAME", "400"}};
    ProcessResult r = probeRun(mmapPrologue(1) + std::vector<std::string>{"qbuf:0", "mark", "streamon", "select:100",
                                                                         "dqbuf", "select:5000", "since-mark", "dqbuf"},
                               knobs);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"select -> 0 not-readable", "dqbuf -> -1 EAGAIN", "select -> 1 readable",
                                        "since-mark -> " + std::to_string(sinceMark(r)),
                                        "dqbuf -> 0 index=0 bytesused=614400 sequence=0"}));
    EXPECT_GE(sinceMark(r), 400);
    EXPECT_LT(sinceMark(r), 4000) << "select waited for its timeout, not for the frame";

    // At a frame rate every frame comes the delay later.
    r = probeRun(mmapPrologue(1) + std::vector<std::string>{"qbuf:0", "mark", "streamon", "select:5000", "since-mark"},
                 {{"RIG_FIRST_FRAME", "400"}, {"RIG_FPS", "20"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("select -> 1 readable"), std::string::npos) << r.out;
    EXPECT_GE(sinceMark(r), 450);

    // read() streams from open; a blocking one waits.
    r = probeRun({"mark", "open-blocking", "read:614400", "since-mark"}, knobs);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("read -> 614400"), std::string::npos) << r.out;
    EXPECT_GE(sinceMark(r), 400);
    r = probeRun({"open", "read:614400", "select:5000", "read:614400"}, knobs);
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{"open -> 0", "read -> -1 EAGAIN", "select -> 1 readable",
                                                        "read -> 614400"}));
}

TEST(RigWake, ALivePictureIsReadAgainForEachFrame)
{
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "live" : "read once");
        TempDir dir("rig-wake");
        const std::string picture = dir.file("camera.ppm");
        greyPpmWrite(picture, 40);
        greyPpmWrite(dir.file("next.ppm"), 200);
        std::ofstream(dir.file("broken.ppm")) << "P6\n64 48\n255\n";  // no pixels
        Knobs knobs = {{"RIG_IMAGE", picture}};
        if (live)
            knobs.push_back({"RIG_IMAGE_LIVE", "1"});
        // After frame 0 the picture is replaced, after frame 1 replaced by a
        // file with no pixels in it.
        std::vector<std::string> steps = framesSteps(dir, 3, "RGB3");
        auto after = [&](int frame) { return std::find(steps.begin(), steps.end(), dumpStep(dir, frame)) + 2; };
        steps.insert(after(1), "rename:" + dir.file("broken.ppm") + ":" + picture);
        steps.insert(after(0), "rename:" + dir.file("next.ppm") + ":" + picture);
        ProcessResult r = probeRun(steps, knobs);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = linesOf(r.out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "rename -> 0"), 2) << r.out;
        EXPECT_TRUE(allBytes(frameTaken(dir, 0), 40)) << levelsOf(frameTaken(dir, 0));
        EXPECT_TRUE(allBytes(frameTaken(dir, 1), live ? 200 : 40)) << levelsOf(frameTaken(dir, 1));
        EXPECT_TRUE(allBytes(frameTaken(dir, 2), live ? 200 : 40)) << levelsOf(frameTaken(dir, 2));
    }
}

}  // namespace
