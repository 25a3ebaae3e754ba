// The snapshot writer's calls into the C library and libjpeg, in order, seen
// through link-time wrappers (-Wl,--wrap) of this test binary only.
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "app/settings.h"
#include "tests/vision/scratch_dir.h"
#include "vision/snapshot.h"

namespace {

// Gates the recording: with it off the wrappers only forward, so file calls made by the rest of
// the test binary stay out of the list.
bool recording = false;
std::vector<std::string> calls;
// Byte distances from imageStart, so they show both which row was passed and that it lay in the
// caller's own buffer.
std::vector<std::ptrdiff_t> rowOffsets;   // of each jpeg_write_scanlines row
const unsigned char* imageStart = nullptr;

void note(const std::string& call)
{
    if (recording)
        calls.push_back(call);
}

}  // namespace

extern "C" {
// With --wrap, the linker sends references to a function to its __wrap_ name and resolves the
// __real_ name to the library's function. Both need C linkage, since the linker matches plain
// symbol names, and the signatures must agree with the library's because nothing checks them at
// link time.
FILE* __real_fopen(const char* path, const char* mode);
int __real_fclose(FILE* f);
struct jpeg_error_mgr* __real_jpeg_std_error(struct jpeg_error_mgr* err);
void __real_jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t size);
void __real_jpeg_stdio_dest(j_compress_ptr cinfo, FILE* f);
void __real_jpeg_set_defaults(j_compress_ptr cinfo);
void __real_jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean baseline);
void __real_jpeg_start_compress(j_compress_ptr cinfo, boolean all_tables);
JDIMENSION __real_jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION n);
void __real_jpeg_finish_compress(j_compress_ptr cinfo);
void __real_jpeg_destroy_compress(j_compress_ptr cinfo);
FILE* __wrap_fopen(const char* path, const char* mode);
int __wrap_fclose(FILE* f);
struct jpeg_error_mgr* __wrap_jpeg_std_error(struct jpeg_error_mgr* err);
void __wrap_jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t size);
void __wrap_jpeg_stdio_dest(j_compress_ptr cinfo, FILE* f);
void __wrap_jpeg_set_defaults(j_compress_ptr cinfo);
void __wrap_jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean baseline);
void __wrap_jpeg_start_compress(j_compress_ptr cinfo, boolean all_tables);
JDIMENSION __wrap_jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION n);
void __wrap_jpeg_finish_compress(j_compress_ptr cinfo);
void __wrap_jpeg_destroy_compress(j_compress_ptr cinfo);


FILE* __wrap_fopen(const char* path, const char* mode)
{
    note(std::string("fopen ") + path + " " + mode);
    return __real_fopen(path, mode);
}
int __wrap_fclose(FILE* f)
{
    note("fclose");
    return __real_fclose(f);
}
struct jpeg_error_mgr* __wrap_jpeg_std_error(struct jpeg_error_mgr* err)
{
    note("jpeg_std_error");
    return __real_jpeg_std_error(err);
}
void __wrap_jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t size)
{
    // jpeg_create_compress is a macro that adds the version and struct size, so the function
    // behind it is what gets wrapped. Logging the two comparisons as 1 or 0 keeps the expected
    // list independent of the installed library's numbers.
    note("jpeg_CreateCompress " + std::to_string(version == JPEG_LIB_VERSION) + " " +
         std::to_string(size == sizeof(jpeg_compress_struct)));
    __real_jpeg_CreateCompress(cinfo, version, size);
}
void __wrap_jpeg_stdio_dest(j_compress_ptr cinfo, FILE* f)
{
    note("jpeg_stdio_dest");
    __real_jpeg_stdio_dest(cinfo, f);
}
void __wrap_jpeg_set_defaults(j_compress_ptr cinfo)
{
    // Noted before forwarding: the fields show what the caller had filled in by then, which
    // jpeg_set_defaults needs, as it picks its settings from in_color_space.
    note("jpeg_set_defaults " + std::to_string(cinfo->image_width) + "x" + std::to_string(cinfo->image_height) +
         " " + std::to_string(cinfo->input_components) + " " + std::to_string(cinfo->in_color_space));
    __real_jpeg_set_defaults(cinfo);
}
void __wrap_jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean baseline)
{
    note("jpeg_set_quality " + std::to_string(quality) + " " + std::to_string(baseline));
    __real_jpeg_set_quality(cinfo, quality, baseline);
}
void __wrap_jpeg_start_compress(j_compress_ptr cinfo, boolean all_tables)
{
    note("jpeg_start_compress " + std::to_string(all_tables));
    __real_jpeg_start_compress(cinfo, all_tables);
}
JDIMENSION __wrap_jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION n)
{
    // 240 of them: only the first goes into the call list.
    if (recording && rowOffsets.empty())
        note("jpeg_write_scanlines " + std::to_string(n));
    // Must come after the check above, which takes an empty list to mean the first call. A call
    // with another row count adds no offset, so the test's count of 240 would fail.
    if (recording && n == 1)
        rowOffsets.push_back(rows[0] - imageStart);
    // The library's own count goes back to the caller unchanged, so a loop that relies on it
    // behaves as without the wrapper.
    return __real_jpeg_write_scanlines(cinfo, rows, n);
}
void __wrap_jpeg_finish_compress(j_compress_ptr cinfo)
{
    note("jpeg_finish_compress");
    __real_jpeg_finish_compress(cinfo);
}
void __wrap_jpeg_destroy_compress(j_compress_ptr cinfo)
{
    note("jpeg_destroy_compress");
    __real_jpeg_destroy_compress(cinfo);
}
}  // extern "C"

namespace {

TEST(SnapshotCalls, InOrderOneRowPerScanlineCall)
{
    ScratchDir dir;
    jpegQuality = 85;
    cv::Mat result(240, 340, CV_8UC3, cv::Scalar(1, 2, 3));
    // Taken before the write, as the wrapper subtracts it from each row pointer. The difference
    // only has meaning while the rows lie in this same buffer.
    imageStart = result.data;

    // Only the write itself is recorded; the setup of the directory and the image stays outside.
    recording = true;
    snapshotWrite(result);
    recording = false;

    const std::vector<std::string> want = {
        "fopen img1.jpg wb",
        "jpeg_std_error",
        "jpeg_CreateCompress 1 1",
        "jpeg_stdio_dest",
        "jpeg_set_defaults 340x240 3 " + std::to_string(JCS_RGB),
        "jpeg_set_quality 85 1",
        "jpeg_start_compress 1",
        "jpeg_write_scanlines 1",
        "jpeg_finish_compress",
        "jpeg_destroy_compress",
        "fclose",
    };
    // Compares the whole list, so an extra, missing or reordered call fails, such as closing the
    // file before the compressor is destroyed.
    EXPECT_EQ(calls, want);
    // Fatal on a mismatch, so that the loop below never passes on too few rows.
    ASSERT_EQ(rowOffsets.size(), 240u);
    // Rows go in from top to bottom without gaps, 340 * 3 = 1020 bytes apart: row 1 at 1020, row
    // 239 at 243780.
    for (std::size_t row = 0; row < rowOffsets.size(); ++row)
        ASSERT_EQ(rowOffsets[row], static_cast<std::ptrdiff_t>(row * 340 * 3)) << "row " << row;
}

}  // namespace
