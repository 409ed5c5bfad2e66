// Where a ray that leaves a surface starts, and the nearest hit it may find.
//
// A computed hit point lies off the true surface by a few ulps of its largest coordinate, so a
// ray leaving it exactly there could find the surface it left. Its origin moves off the surface
// along the geometric normal, to the side the ray leaves on, by 256 of those ulps (relative
// 2^-15): a distance that scales with the scene, so a microscopic and a planetary scene are
// offset alike. Neither that offset nor the ray's tmin exceeds 1/1024 of the primitive's size,
// so a ray cannot skip the far side of a small sphere or a neighbour close by; within that bound
// tmin is scene_epsilon, which keeps its meaning for everything larger.
#pragma once

#include "surface.h"
#include "vector_math.h"

#include <cmath>

namespace quillray::programs {

struct RayStart {
    float3 origin;
    float tmin;
};

namespace ray_offset_detail {

inline constexpr float kRelativeOffset = 1.0f / 32768.0f;
inline constexpr float kShareOfSize = 1.0f / 1024.0f;

inline float largestMagnitude(float3 p) { return maxOf(std::fabs(p.x), maxOf(std::fabs(p.y), std::fabs(p.z))); }

}  // namespace ray_offset_detail

// A ray from `surface` into the side its geometric normal faces, or through the surface.
inline RayStart rayStart(const SurfacePoint& surface, bool throughSurface, float sceneEpsilon) {
    using namespace ray_offset_detail;
    const float bound = surface.extent * kShareOfSize;
    const float offset = minOf(largestMagnitude(surface.position) * kRelativeOffset, bound);
    const float3 side = throughSurface ? -surface.geometricNormal : surface.geometricNormal;
    return {surface.position + side * offset, minOf(sceneEpsilon, bound)};
}

// How far short of `point`, on a primitive of size `extent`, a ray towards it ends so as not to
// find that primitive: the offset and tmin a ray leaving the point would have.
inline float rayEndMargin(float3 point, float extent, float sceneEpsilon) {
    using namespace ray_offset_detail;
    const float bound = extent * kShareOfSize;
    return minOf(largestMagnitude(point) * kRelativeOffset, bound) + minOf(sceneEpsilon, bound);
}

}  // namespace quillray::programs
