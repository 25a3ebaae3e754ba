#include "vision/snapshot.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "fatal/errno_exit.h"
#include "link/stop_signals.h"
#include "settings/settings.h"
#include "vision/images.h"

// The snapshot's file name, not a debug output: "img1.jpg" is copied over it
// before every write, so the file is always img1.jpg, whatever -o says.
char jpegFileNameDebug[9] = "img0.jpg";

// Library failures take the standard error manager's course: its message on
// standard error and the end of the process.
namespace {

void jpegCompress(FILE* outfile, unsigned char* img, int components, int imageWidth, int imageHeight)
{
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
}

// The snapshot of a run of several frames is written beside the file it
// replaces and renamed over it: a program that reads the snapshot while the
// run goes on sees the one before or the new one, never half of one.
const char snapshotTemporary[] = "img1.jpg.new";

// Set while the temporary exists: an exit on the way (the JPEG library ends
// the process on a write error) takes it away.
bool temporaryPending = false;

void temporaryRemove()
{
    if (temporaryPending)
        unlink(snapshotTemporary);
    temporaryPending = false;
}

// The temporary could not be written whole (a full disk): the snapshot
// before it stays, and the run goes on.
void temporaryDiscard(int error, const char* filename)
{
    temporaryRemove();
    fprintf(stderr, "jpeg error %d, %s: %s kept from an earlier frame\n", error, strerror(error), filename);
}

// The stop signals wait while it runs, so that a signal that ends the run
// leaves the snapshot whole and no temporary behind; it waits no longer
// than one compression.
void snapshotReplace(unsigned char* img, const char* filename, int imageWidth, int imageHeight)
{
    static bool removalSet = false;
    if (!removalSet)
        removalSet = atexit(temporaryRemove) == 0;
    StopSignalsHeld held;
    FILE* outfile = fopen(snapshotTemporary, "wb");
    if (!outfile)
        errno_exit("jpeg");
    temporaryPending = true;
    jpegCompress(outfile, img, 3, imageWidth, imageHeight);
    if (fflush(outfile) != 0 || ferror(outfile)) {
        const int error = errno;
        fclose(outfile);
        temporaryDiscard(error, filename);
        return;
    }
    if (fclose(outfile) != 0) {
        temporaryDiscard(errno, filename);
        return;
    }
    if (rename(snapshotTemporary, filename) == -1) {
        const int error = errno;
        temporaryRemove();
        errno = error;
        errno_exit("rename");
    }
    temporaryPending = false;
}

}  // namespace

void jpegWrite(unsigned char* img, int components, const char* filename, int imageWidth, int imageHeight)
{
    FILE* outfile = fopen(filename, "wb");
    if (!outfile)
        errno_exit("jpeg");
    jpegCompress(outfile, img, components, imageWidth, imageHeight);
    fclose(outfile);
}

void snapshotWrite(cv::Mat& result)
{
    // jpegWrite reads exactly the working size's packed pixels from the image.
    CV_Assert(result.size() == resizedSize && result.type() == CV_8UC3 && result.isContinuous());
    cv::flip(result, result, -1);
    memcpy(jpegFileNameDebug, "img1.jpg", sizeof jpegFileNameDebug);
    // A single-frame run writes the file in place, as it always has.
    if (framesToHandle == 1)
        jpegWrite(result.data, 3, jpegFileNameDebug, resizedSize.width, resizedSize.height);
    else
        snapshotReplace(result.data, jpegFileNameDebug, resizedSize.width, resizedSize.height);
}
