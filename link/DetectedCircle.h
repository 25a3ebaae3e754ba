#pragma once

// One result of the circle search, in pixels of the shrunk 340 x 240 copy of
// the camera frame that the search runs on.
struct DetectedCircle {
    float x;
    float y;
    float r;
};
