// Draws the rig's sample pictures: a red ball on a light floor, left, right,
// in the middle, and no ball at all; and plain vertical stripes, edges
// everywhere but no circle. All at the size of rig_pictures.h.
#include <cstdio>
#include <string>

#include <png.h>

#include "rig_pictures.h"

namespace {

// With libpng, which the rig reads them with: the demo's build needs no
// image codecs of OpenCV's.
bool pngWrite(const std::string& path, const cv::Mat& bgr)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(bgr.cols);
    png.height = static_cast<png_uint_32>(bgr.rows);
    png.format = PNG_FORMAT_BGR;
    bool ok = bgr.type() == CV_8UC3 &&
              png_image_write_to_file(&png, path.c_str(), 0, bgr.data, static_cast<png_int_32>(bgr.step), nullptr);
    png_image_free(&png);
    if (!ok)
        fprintf(stderr, "rig-samples: cannot write %s\n", path.c_str());
    return ok;
}

bool pictureWrite(const std::string& dir, const char* name, int ballX)
{
    cv::Mat picture = ballX >= 0 ? rig::ballPicture(ballX) : rig::floorPicture();
    return pngWrite(dir + "/" + name, picture);
}

// Dark and light bands 40 pixels wide, as a railing or a striped wall.
bool stripesWrite(const std::string& dir)
{
    cv::Mat picture(rig::kPictureHeight, rig::kPictureWidth, CV_8UC3, cv::Scalar(200, 205, 210));
    for (int x = 0; x < picture.cols; x += 80)
        picture.colRange(x, x + 40).setTo(cv::Scalar(40, 60, 70));
    return pngWrite(dir + "/stripes.png", picture);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    bool ok = pictureWrite(dir, "ball-left.png", 120) && pictureWrite(dir, "ball-right.png", 520) &&
              pictureWrite(dir, "ball-centre.png", 320) && pictureWrite(dir, "no-ball.png", -1) && stripesWrite(dir);
    return ok ? 0 : 1;
}
