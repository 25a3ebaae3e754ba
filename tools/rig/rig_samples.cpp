// Draws the rig's sample pictures: a red ball on a light floor, left, right,
// in the middle, and no ball at all; and plain vertical stripes, edges
// everywhere but no circle. All at the size of rig_pictures.h.
#include <cstdio>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "rig_pictures.h"

namespace {

bool pictureWrite(const std::string& dir, const char* name, int ballX)
{
    cv::Mat picture = ballX >= 0 ? rig::ballPicture(ballX) : rig::floorPicture();
    std::string path = dir + "/" + name;
    if (!cv::imwrite(path, picture)) {
        fprintf(stderr, "rig-samples: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Dark and light bands 40 pixels wide, as a railing or a striped wall.
bool stripesWrite(const std::string& dir)
{
    cv::Mat picture(rig::kPictureHeight, rig::kPictureWidth, CV_8UC3, cv::Scalar(200, 205, 210));
    for (int x = 0; x < picture.cols; x += 80)
        picture.colRange(x, x + 40).setTo(cv::Scalar(40, 60, 70));
    std::string path = dir + "/stripes.png";
    if (!cv::imwrite(path, picture)) {
        fprintf(stderr, "rig-samples: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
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
