// Parallelepipeds (kind 8): corner in buffer 0, edges U, V and W in buffers 2, 3 and 4, with
// W on the side of U x V (the preprocessing reverses it when needed).
//
// The ray is intersected in the box's own affine coordinates, where the parallelepiped is the
// unit cube and the distance along the ray is unchanged. Reported: the entry distance (the exit
// distance for a ray that starts inside), hit kind = face (2 x axis + 0 for the face at the
// corner, + 1 for the opposite one; axes U, V, W = 0, 1, 2), the outward unit normal and (u, v)
// = the hit's coordinates along the face's other two edges in cyclic order.
#include "../common/hit_record.h"
#include "../common/primitive_hit.h"
#include "../common/vector_math.h"

#include <device_program.h>

#include <cmath>

namespace quillray::programs {
namespace {

// Where the ray enters and leaves one slab 0 <= s <= 1 of the box's coordinates s(t) = start +
// t * rate, with the face (0 low, 1 high) it crosses each time. A ray inside a face plane and
// parallel to it (0 times infinity) only grazes: no hit.
struct Slab {
    float near, far;
    unsigned nearFace, farFace;
};

Slab slab(float start, float rate) {
    const float inverse = 1.0f / rate;
    const float tLow = -start * inverse;
    const float tHigh = (1.0f - start) * inverse;
    if (tLow <= tHigh)
        return {tLow, tHigh, 0u, 1u};
    if (tHigh < tLow)
        return {tHigh, tLow, 1u, 0u};
    return {INFINITY, -INFINITY, 0u, 0u};
}

struct FaceHit {
    float t = -INFINITY;
    unsigned axis = 0;
    unsigned face = 0;
};

}  // namespace
}  // namespace quillray::programs

extern "C" void __intersection__parallelepiped() {
    using namespace quillray::programs;
    const GeometryData& geometry = hitRecord().geometry;
    const unsigned primitive = optixGetPrimitiveIndex();
    const float3 corner = element<float3>(geometry, 0, primitive);
    const float3 u = element<float3>(geometry, 2, primitive);
    const float3 v = element<float3>(geometry, 3, primitive);
    const float3 w = element<float3>(geometry, 4, primitive);
    const float volume = dot(w, cross(u, v));
    if (!(volume > 0.0f))
        return;  // flat or degenerate

    // The dual basis: dual[i] . edge[j] = (i == j), so s_i(x) = dual[i] . (x - corner); dual[i]
    // is also the outward normal direction of the high face of axis i.
    const float3 dual[3] = {cross(v, w) / volume, cross(w, u) / volume, cross(u, v) / volume};
    const float3 origin = optixGetObjectRayOrigin() - corner;
    const float3 direction = optixGetObjectRayDirection();
    float start[3], rate[3];
    FaceHit entry, exit{INFINITY, 0, 0};
    for (unsigned axis = 0; axis < 3; ++axis) {
        start[axis] = dot(dual[axis], origin);
        rate[axis] = dot(dual[axis], direction);
        const Slab s = slab(start[axis], rate[axis]);
        if (s.near > entry.t)
            entry = {s.near, axis, s.nearFace};
        if (s.far < exit.t)
            exit = {s.far, axis, s.farFace};
    }
    if (!(entry.t <= exit.t))
        return;

    const FaceHit& hit = entry.t >= optixGetRayTmin() ? entry : exit;
    if (!std::isfinite(hit.t))
        return;  // a ray without direction
    const float3 outward = normalize(hit.face ? dual[hit.axis] : -dual[hit.axis]);
    const unsigned a1 = (hit.axis + 1) % 3, a2 = (hit.axis + 2) % 3;
    const float2 uv{start[a1] + hit.t * rate[a1], start[a2] + hit.t * rate[a2]};
    reportPrimitiveHit(hit.t, 2u * hit.axis + hit.face, outward, uv);
}
