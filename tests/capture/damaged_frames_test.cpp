// Damaged camera frames, through the real binary on the virtual camera rig:
// a buffer the driver flags (with a band of garbled rows), a buffer it fills
// only partly, a read that comes back short. Each is set aside with one line,
// and the next whole frame gives the very drive lines and snapshot of a run
// without damage; a camera that gives nothing but damaged frames ends the run
// with status 1, no turn and no snapshot.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/picture_run.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The ball sits off to the left: a frame read wrongly would steer, or draw,
// otherwise.
const std::string kPicture = "ball-left";

std::string repeated(const std::string& s, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += s;
    return all;
}

// Every plane of a frame: a bound that left out NV12's or YU12's chroma
// would take the 80 % frames below for whole.
int frameBytesOf(int format)
{
    switch (format) {
    case 2: return kWidth * kHeight;
    case 3: case 4: return 3 * kWidth * kHeight;
    case 6: case 7: return kWidth * kHeight * 3 / 2;
    default: return 2 * kWidth * kHeight;
    }
}

std::string shortLine(long bytes, long of)
{
    return "/dev/video0 delivered a damaged frame (" + std::to_string(bytes) + " of " + std::to_string(of) +
           " bytes), skipped\n";
}

const std::string kFlaggedLine = "/dev/video0 delivered a damaged frame (flagged by the driver), skipped\n";
const std::string kGivingUp = "/dev/video0 delivered 30 damaged frames in a row, giving up\n";

enum class Kind { Flagged, Partial, ShortRead };

struct Damage {
    const char* name;
    const char* io;
    Kind kind;
};

const Damage kDamages[] = {
    {"flagged_mmap", "-m", Kind::Flagged},
    {"flagged_userptr", "-u", Kind::Flagged},
    {"partial_mmap", "-m", Kind::Partial},
    {"partial_userptr", "-u", Kind::Partial},
    {"short_read", "-r", Kind::ShortRead},
};

struct DamageCase {
    Damage damage;
    int format;
    int frames;  // damaged frames from the first on; -1: every frame
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.damage.name << " format " << c.format << " frames " << c.frames;
}

std::string caseName(const testing::TestParamInfo<DamageCase>& param)
{
    const DamageCase& c = param.param;
    return std::string(c.damage.name) + "_f" + std::to_string(c.format) + "_" +
           (c.frames < 0 ? std::string("every") : "first" + std::to_string(c.frames));
}

// The knob that does the damage, and the line the program gives each frame.
Env damageKnob(const DamageCase& c)
{
    const std::string span = c.frames < 0 ? "" : ":" + std::to_string(c.frames);
    switch (c.damage.kind) {
    case Kind::Flagged:
        return {{"RIG_FLAGGED", "middle:30" + span}};
    case Kind::Partial:
        return {{"RIG_PARTIAL", "80%" + span}};
    case Kind::ShortRead:
        return {{"RIG_SHORT_READ", "80%" + span}};
    }
    return {};
}

std::string damageLine(const DamageCase& c)
{
    if (c.damage.kind == Kind::Flagged)
        return kFlaggedLine;
    return shortLine(frameBytesOf(c.format) * 4 / 5, frameBytesOf(c.format));
}

class DamagedFrames : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFrames, SetAsideAndTheNextWholeFrameDrives)
{
    const DamageCase& c = GetParam();
    const PictureRun whole = pictureRun(kPicture, c.damage.io, c.format, kWidth, kHeight, {});
    ASSERT_EQ(whole.result.status, 0) << whole.result.err;
    ASSERT_EQ(whole.serial, kRight + kStop);
    ASSERT_TRUE(whole.snapshotWritten);

    const PictureRun run = pictureRun(kPicture, c.damage.io, c.format, kWidth, kHeight, damageKnob(c));
    if (c.frames < 0) {
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, repeated(damageLine(c), 30) + kGivingUp);
        EXPECT_EQ(run.serial, "");
        EXPECT_FALSE(run.snapshotWritten);
        return;
    }
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, whole.result.out);
    EXPECT_EQ(run.result.err, repeated(damageLine(c), c.frames) + whole.result.err);
    EXPECT_EQ(run.serial, whole.serial);
    EXPECT_TRUE(run.snapshotWritten && run.snapshot == whole.snapshot) << "img1.jpg differs from the whole run's";
}

std::vector<DamageCase> damageCases()
{
    std::vector<DamageCase> cases;
    for (const Damage& damage : kDamages)
        for (int format : {0, 1, 2, 3, 4, 5, 6, 7})
            for (int frames : {1, 3, -1})
                if (format <= 2 || frames == 1)
                    cases.push_back({damage, format, frames});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedFrames, testing::ValuesIn(damageCases()), caseName);

// The bound is the bytes the frame handler reads: at a row stride with a
// gap, every row but the last at the stride and the last one packed, less
// than the stride times the height the buffers hold.
struct BoundCase {
    const char* name;
    const char* io;
    Env rig;
    std::string line;  // empty: the frames are whole
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

constexpr int kStride = 1344;                                  // RGB 5:6:5 rows of 1280 bytes
constexpr long kStridedFrame = (kHeight - 1) * kStride + 1280;  // 645056

class DamageBound : public testing::TestWithParam<BoundCase> {};

TEST_P(DamageBound, ExactlyTheFrameIsWholeOneByteLessIsNot)
{
    const BoundCase& c = GetParam();
    Env rig = {{"RIG_BYTESPERLINE", std::to_string(kStride)}};
    const PictureRun whole = pictureRun(kPicture, c.io, 0, kWidth, kHeight, rig);
    ASSERT_EQ(whole.serial, kRight + kStop);
    rig.insert(rig.end(), c.rig.begin(), c.rig.end());
    const PictureRun run = pictureRun(kPicture, c.io, 0, kWidth, kHeight, rig);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, c.line + whole.result.err);
    EXPECT_EQ(run.serial, whole.serial);
    EXPECT_TRUE(run.snapshotWritten && run.snapshot == whole.snapshot) << "img1.jpg differs from the whole run's";
}

const std::string kExact = std::to_string(kStridedFrame);
const std::string kOneLess = std::to_string(kStridedFrame - 1);

INSTANTIATE_TEST_SUITE_P(
    Table, DamageBound,
    testing::Values(BoundCase{"mmap_exact", "-m", {{"RIG_PARTIAL", kExact}}, ""},
                    BoundCase{"mmap_one_less", "-m", {{"RIG_PARTIAL", kOneLess + ":1"}},
                              shortLine(kStridedFrame - 1, kStridedFrame)},
                    BoundCase{"mmap_empty", "-m", {{"RIG_PARTIAL", "0:1"}}, shortLine(0, kStridedFrame)},
                    BoundCase{"userptr_exact", "-u", {{"RIG_PARTIAL", kExact}}, ""},
                    BoundCase{"userptr_one_less", "-u", {{"RIG_PARTIAL", kOneLess + ":1"}},
                              shortLine(kStridedFrame - 1, kStridedFrame)},
                    BoundCase{"read_exact", "-r", {{"RIG_SHORT_READ", kExact}}, ""},
                    BoundCase{"read_one_less", "-r", {{"RIG_SHORT_READ", kOneLess + ":1"}},
                              shortLine(kStridedFrame - 1, kStridedFrame)},
                    // End of file: a read of nothing.
                    BoundCase{"read_nothing", "-r", {{"RIG_SHORT_READ", "0:1"}}, shortLine(0, kStridedFrame)},
                    // A band of no rows: the flag alone is enough.
                    BoundCase{"flag_alone", "-m", {{"RIG_FLAGGED", "top:0:1"}}, kFlaggedLine}),
    [](const testing::TestParamInfo<BoundCase>& param) { return std::string(param.param.name); });

}  // namespace
