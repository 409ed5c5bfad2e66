// The path tracer that every camera program runs: a camera program only says where the ray of
// a sample starts and where it goes; renderSlot() follows the path and writes the sums and the
// first-hit images of the launch slot.
#pragma once

#include "../common/sampler.h"
#include "../common/vector_math.h"

namespace quillray::programs {

// The pixel a launch slot renders.
struct Pixel {
    unsigned x, y;
    unsigned index;       // y * width + x
    unsigned imageIndex;  // where the gather puts it: (height - 1 - y) * width + x
};

struct CameraRay {
    float3 origin;
    float3 direction;  // unit
    bool valid = true;  // false: the sample sees nothing (outside a panorama's or lens's reach)
};

using CameraRayGenerator = CameraRay (*)(const Pixel& pixel, Sampler& sampler);

// Renders the sample of the current launch index with camera rays from `generate`.
void renderSlot(CameraRayGenerator generate);

}  // namespace quillray::programs
