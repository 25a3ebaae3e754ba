// The snapshot's headers, read from the file's bytes: what a decoder does not
// show. The quantisation tables are those of the quality, held to 8 bits as a
// baseline file needs them; the frame header is that of a 340 x 240 image of
// three components; the file is complete.
#include <cstddef>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "settings/settings.h"
#include "tests/support/settings_reset.h"
#include "tests/vision/jpeg_read.h"
#include "tests/vision/scratch_dir.h"
#include "vision/images.h"
#include "vision/snapshot.h"

namespace {

// The example tables of the JPEG standard (its Annex K), row by row: the
// library scales them by the quality.
const int kLumaBase[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const int kChromaBase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};
// A table goes into the file in zigzag order: the row-by-row index of each
// entry in turn.
const int kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// A base table scaled for `quality` (1..100) as libjpeg scales it, each value
// held to 1..255 as a baseline file needs it; in file order.
std::vector<int> tableScaled(const int (&base)[64], int quality)
{
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> table;
    for (int index : kZigzag) {
        const int value = (base[index] * scale + 50) / 100;
        table.push_back(value < 1 ? 1 : value > 255 ? 255 : value);
    }
    return table;
}

// Every quantisation table of the file by its number. A table of 16-bit
// values (precision 1), which no baseline file may hold, is stored as empty.
std::map<int, std::vector<int>> quantisationTables(const std::vector<JpegSegment>& segments)
{
    std::map<int, std::vector<int>> tables;
    for (const JpegSegment& s : segments) {
        if (s.marker != 0xDB)
            continue;
        std::size_t i = 0;
        while (i < s.payload.size()) {
            const int precision = s.payload[i] >> 4, number = s.payload[i] & 0x0F;
            const std::size_t size = precision == 0 ? 64 : 128;
            if (i + 1 + size > s.payload.size())
                break;
            std::vector<int>& table = tables[number];
            table.clear();
            if (precision == 0)
                table.assign(s.payload.begin() + static_cast<std::ptrdiff_t>(i + 1),
                             s.payload.begin() + static_cast<std::ptrdiff_t>(i + 1 + size));
            i += 1 + size;
        }
    }
    return tables;
}

const JpegSegment* segmentFind(const std::vector<JpegSegment>& segments, unsigned char marker)
{
    for (const JpegSegment& s : segments)
        if (s.marker == marker)
            return &s;
    return nullptr;
}

class SnapshotMarkers : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { settingsReset(); }
    ScratchDir dir;
};

// 50 writes the base tables themselves; 5 scales them past 255, which a
// baseline file must hold to 255; 85 is neither the default nor 50.
INSTANTIATE_TEST_SUITE_P(Qualities, SnapshotMarkers, ::testing::Values(5, 50, 85));

TEST_P(SnapshotMarkers, TablesOfTheQualityAndAFrameOfThreeComponents)
{
    const int quality = GetParam();
    jpegQuality = static_cast<unsigned char>(quality);
    cv::Mat result(resizedSize, CV_8UC3, cv::Scalar(40, 60, 160));
    snapshotWrite(result);

    const std::vector<unsigned char> file = fileBytes("img1.jpg");
    const std::vector<JpegSegment> segments = jpegHeaderSegments(file);

    const auto tables = quantisationTables(segments);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables.at(0), tableScaled(kLumaBase, quality)) << "luma";
    EXPECT_EQ(tables.at(1), tableScaled(kChromaBase, quality)) << "chroma";

    // Frame header: 8-bit samples, 240 lines of 340 pixels, three
    // components (Y, Cb, Cr), Y on table 0 and the other two on table 1.
    const JpegSegment* frame = segmentFind(segments, 0xC0);
    ASSERT_NE(frame, nullptr);
    const std::vector<unsigned char> want = {8, 0, 240, 1, 84, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    EXPECT_EQ(frame->payload, want);

    // The scan was written and the file closed after it.
    EXPECT_NE(segmentFind(segments, 0xC4), nullptr) << "no Huffman tables";
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);
}

}  // namespace
