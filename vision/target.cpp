/*
 * One pass over the circles picks the one to steer towards; callers must check for an empty list
 * before using the index.
 */
#include "vision/target.h"

int targetChoose(const std::vector<cv::Vec3f>& circles)
{
    int maxRadiusValue = 0;
    int maxRadiusIndex = 0;
    for (std::size_t i = 0; i < circles.size(); ++i) {
        const float r = circles[i][2];
        if (r > static_cast<float>(maxRadiusValue)) {
            maxRadiusValue = static_cast<int>(r);
            maxRadiusIndex = static_cast<int>(i);
        }
    }
    return maxRadiusIndex;
}
