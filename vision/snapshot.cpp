#include "vision/snapshot.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "fatal/errno_exit.h"
#include "settings/settings.h"
#include "vision/images.h"

// The snapshot's file name, not a debug output: "img1.jpg" is copied over it
// before every write, so the file is always img1.jpg, whatever -o says.
char jpegFileNameDebug[9] = "img0.jpg";

// Library failures take the standard error manager's course: its message on
// standard error and the end of the process.
void jpegWrite(unsigned char* img, int components, const char* filename, int imageWidth, int imageHeight)
{
    FILE* outfile = fopen(filename, "wb");
    if (!outfile)
        errno_exit("jpeg");

    struct jpeg_compress_struct cinfo;
    struct jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, outfile);

    cinfo.image_width = static_cast<JDIMENSION>(imageWidth);
    cinfo.image_height = static_cast<JDIMENSION>(imageHeight);
    if (components == 1) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else if (components == 3) {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, jpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = img + static_cast<std::size_t>(cinfo.next_scanline) * cinfo.image_width *
                                 static_cast<std::size_t>(cinfo.input_components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }

    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    fclose(outfile);
}

void snapshotWrite(cv::Mat& result)
{
    // jpegWrite reads exactly the working size's packed pixels from the image.
    CV_Assert(result.size() == resizedSize && result.type() == CV_8UC3 && result.isContinuous());
    cv::flip(result, result, -1);
    memcpy(jpegFileNameDebug, "img1.jpg", sizeof jpegFileNameDebug);
    jpegWrite(result.data, 3, jpegFileNameDebug, resizedSize.width, resizedSize.height);
}
