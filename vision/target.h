// The choice of the target among the circles that the search found.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Index of the target in `circles` (x, y, r each), 0 when there is none.
// The best radius so far is kept as an integer, truncated: a later circle
// wins when its radius exceeds that integer, even if it is smaller than the
// best radius itself (20.7 then 20.3: the second), and one whose radius
// equals it does not (20.0 then 20.0: the first).
int targetChoose(const std::vector<cv::Vec3f>& circles);
