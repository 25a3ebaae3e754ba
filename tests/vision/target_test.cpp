// The choice of the target: the best radius is kept truncated to an integer.
#include <vector>

#include <gtest/gtest.h>

#include "vision/target.h"

namespace {

struct TargetCase {
    std::vector<float> radii;
    int target;
};

class TargetChoice : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetChoice, ByTruncatedBestRadius)
{
    std::vector<cv::Vec3f> circles;
    for (float r : GetParam().radii)
        circles.emplace_back(100.f, 100.f, r);
    EXPECT_EQ(targetChoose(circles), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Radii, TargetChoice, ::testing::Values(
    TargetCase{{}, 0},                    // nothing found: index 0, never used
    TargetCase{{15.5f}, 0},
    TargetCase{{20.7f, 20.3f}, 1},        // 20.3 > 20, the truncated best
    TargetCase{{20.3f, 20.7f}, 1},
    TargetCase{{21.0f, 20.5f}, 0},
    TargetCase{{20.0f, 20.0f}, 0},        // equal to the integer: no change
    TargetCase{{30.2f, 20.5f, 30.9f}, 2},
    TargetCase{{12.f, 40.f, 33.f, 40.9f, 40.f}, 3}));

}  // namespace
