/*
 * Reads a JPEG file into memory, walks its marker segments by hand to learn the kind of frame
 * header, then has libjpeg decode the same bytes into an OpenCV image. Failures surface as
 * std::runtime_error: those of libjpeg arrive through a longjmp back into jpegRead, which turns
 * them into the exception.
 */
#include "tests/vision/jpeg_read.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace {

// The libjpeg manager has to stay the first member: errorJump gets only a pointer to it and casts
// that back to the whole struct.
struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default one ends the process; jumping
// out keeps the test binary running.
void errorJump(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// Frame header markers: C0 baseline, C1..C3, C5..C7, C9..CB, CD..CF the other
// processes.
bool baselineOnly(const std::vector<unsigned char>& file)
{
    bool sof0 = false;
    for (const JpegSegment& segment : jpegHeaderSegments(file)) {
        const unsigned char marker = segment.marker;
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                 marker != 0xCC;
        if (frameHeader) {
            if (marker != 0xC0)
                return false;
            sof0 = true;
        }
    }
    // Still false when the walk met no frame header, so a file without one does not count as
    // baseline.
    return sof0;
}

}  // namespace

std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<JpegSegment> jpegHeaderSegments(const std::vector<unsigned char>& file)
{
    std::vector<JpegSegment> segments;
    std::size_t i = 2;  // after SOI
    while (i + 4 <= file.size() && file[i] == 0xFF && file[i + 1] != 0xDA) {
        // The length counts its own two bytes.
        const std::size_t length = (static_cast<std::size_t>(file[i + 2]) << 8) | file[i + 3];
        // A length below 2 could not cover its own field, and one past the end would read outside
        // the file. With length 67, the payload is 65 bytes and i moves on by 69.
        if (length < 2 || i + 2 + length > file.size())
            break;
        const auto payload = file.begin() + static_cast<std::ptrdiff_t>(i + 4);
        const auto end = payload + static_cast<std::ptrdiff_t>(length - 2);
        segments.push_back({file[i + 1], std::vector<unsigned char>(payload, end)});
        i += 2 + length;
    }
    return segments;
}

JpegImage jpegRead(const std::string& path)
{
    const std::vector<unsigned char> file = fileBytes(path);
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8)
        throw std::runtime_error(path + " is not a JPEG file");

    JpegImage image;
    image.baseline = baselineOnly(file);

    jpeg_decompress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = errorJump;
    // Set before the first libjpeg call that can fail. An error in any later call lands here a
    // second time with the value 1.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error(path + ": the JPEG data is broken");
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    image.width = static_cast<int>(cinfo.output_width);
    image.height = static_cast<int>(cinfo.output_height);
    image.components = cinfo.output_components;
    image.pixels.create(image.height, image.width, image.components == 3 ? CV_8UC3 : CV_8UC1);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Decodes straight into the image's own row, with no buffer between; libjpeg advances
        // output_scanline, which ends the loop.
        JSAMPROW row = image.pixels.ptr(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}
