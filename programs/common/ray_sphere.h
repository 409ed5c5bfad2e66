// Where a ray meets a sphere.
#pragma once

#include "interval.h"
#include "vector_math.h"

#include <cmath>

namespace quillray::programs {

// Both distances along the ray to the sphere, near first; false when the ray misses. The
// discriminant comes from the ray's closest approach to the centre, which keeps its precision
// for small spheres far away (Haines et al., "Precision Improvements for Ray/Sphere
// Intersection").
inline bool intersectSphere(float3 origin, float3 direction, float3 centre, float radius, Interval& hit) {
    const float3 f = origin - centre;
    const float a = dot(direction, direction);
    const float halfB = -dot(f, direction);
    const float3 closest = f + direction * (halfB / a);
    const float discriminant = a * (radius * radius - dot(closest, closest));
    if (!(discriminant >= 0.0f))
        return false;
    const float q = halfB + std::copysign(std::sqrt(discriminant), halfB);
    const float c = dot(f, f) - radius * radius;
    const float t0 = c / q, t1 = q / a;
    hit = t0 <= t1 ? Interval{t0, t1} : Interval{t1, t0};
    return true;
}

}  // namespace quillray::programs
