// A span of distances along a ray.
#pragma once

namespace quillray::programs {

// Distances along a ray, near <= far when not empty.
struct Interval {
    float near, far;
};

}  // namespace quillray::programs
