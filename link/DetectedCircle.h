#pragma once

// One result of the circle search, in pixels of the 340 x 240 image as it
// comes from the camera.
struct DetectedCircle {
    float x;
    float y;
    float r;
};
