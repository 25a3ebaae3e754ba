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

struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void errorJump(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// Frame header markers: C0 baseline, C1..C3, C5..C7, C9..CB, CD..CF the other
// processes. Markers are found by walking the segments up to the first scan.
bool baselineOnly(const std::vector<unsigned char>& file)
{
    bool sof0 = false;
    std::size_t i = 2;  // after SOI
    while (i + 4 <= file.size() && file[i] == 0xFF) {
        const unsigned char marker = file[i + 1];
        if (marker == 0xDA)
            break;  // start of scan: the headers are over
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                 marker != 0xCC;
        if (frameHeader) {
            if (marker != 0xC0)
                return false;
            sof0 = true;
        }
        i += 2 + ((static_cast<std::size_t>(file[i + 2]) << 8) | file[i + 3]);
    }
    return sof0;
}

}  // namespace

JpegImage jpegRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8)
        throw std::runtime_error(path + " is not a JPEG file");

    JpegImage image;
    image.baseline = baselineOnly(file);

    jpeg_decompress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = errorJump;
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
        JSAMPROW row = image.pixels.ptr(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}
