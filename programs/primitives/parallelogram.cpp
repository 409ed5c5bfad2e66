// Parallelograms (kind 7): corner in buffer 0, edges U and V in buffers 2 and 3.
//
// Reported: the distance to the plane inside the parallelogram, hit kind 0 when the ray comes
// from the side U x V points to (the front) and 1 from behind, the unit normal along U x V and
// (u, v) = the point's coordinates along U and V, both in [0, 1].
//
// With a displacement texture the parallelogram is a sheet raised by h(u, v) along the unit
// normal (height_field.h), still seen from both sides and open at its edges. The ray is marched
// through the slab between the base plane and the largest height, over the parallelogram, in
// steps of half a texel (at most half the largest height); the first crossing of the sheet is
// refined inside its step (ray_march.h). The normal is the raised sheet's, on the side of U x V,
// from the heights' gradient; the hit kind tells the side the ray came from as before.
#include "../common/hit_record.h"
#include "../common/primitive_hit.h"
#include "../common/vector_math.h"
#include "height_field.h"
#include "ray_march.h"

#include <device_program.h>

#include <cmath>

namespace quillray::programs {
namespace {

// The parallelogram's coordinates along U and V and its height above the base plane, each an
// affine function start + t * rate of the distance along the ray.
struct SheetCoordinates {
    float3 start, rate;

    float2 uv(float t) const { return {start.x + t * rate.x, start.y + t * rate.y}; }
    float height(float t) const { return start.z + t * rate.z; }
};

// The coordinates of `p`, relative to the corner, along U and V and along the unit normal; for a
// direction, how fast the ray changes them. Along U and V the projection on the plane along the
// normal is implied: the normal's own part drops out of the cross products.
float3 sheetCoordinates(float3 p, float3 u, float3 v) {
    const float3 normal = cross(u, v);
    const float area = dot(normal, normal);
    return {dot(cross(p, v), normal) / area, dot(cross(u, p), normal) / area, dot(p, normal) / std::sqrt(area)};
}

// The raised sheet's unit normal where the height's slope along (u, v) is `slope`: the cross
// product of the sheet's tangents U + dh/du n and V + dh/dv n, for the unit normal n.
float3 sheetNormal(float3 u, float3 v, float3 unitNormal, float2 slope) {
    const float3 tangentU = u + unitNormal * slope.x;
    const float3 tangentV = v + unitNormal * slope.y;
    return normalize(cross(tangentU, tangentV));
}

void intersectDisplaced(const GeometryData& geometry, float3 corner, float3 u, float3 v) {
    const float3 normal = cross(u, v);
    if (!(dot(normal, normal) > 0.0f))
        return;  // degenerate: no plane
    const float shorterEdge = std::fmin(length(u), length(v));
    const HeightField height(geometry, shorterEdge);
    const float3 origin = optixGetObjectRayOrigin();
    const float3 direction = optixGetObjectRayDirection();
    const SheetCoordinates ray{sheetCoordinates(origin - corner, u, v), sheetCoordinates(direction, u, v)};

    // The slab reaches a hundredth of the reach beyond the heights, so the gap has a sure sign
    // on its faces.
    const float margin = 0.01f * height.reach();
    Interval span{optixGetRayTmin(), optixGetRayTmax()};
    clip(span, ray.start.x, ray.rate.x, 0.0f, 1.0f);
    clip(span, ray.start.y, ray.rate.y, 0.0f, 1.0f);
    clip(span, ray.start.z, ray.rate.z, -margin, height.reach() + margin);

    const auto gap = [&](float t) { return ray.height(t) - height(ray.uv(t)); };
    const float speed = length(direction);
    const float2 texel = height.texel();
    const float texelSide = std::fmin(length(u) * texel.x, length(v) * texel.y);
    const float step = 0.5f * std::fmin(texelSide, height.reach()) / speed;  // see sphere.cpp
    const float tolerance = 1e-6f * shorterEdge / speed;
    Crossing crossing;
    if (!firstCrossing(gap, span, step, tolerance, crossing))
        return;
    const float2 uv = ray.uv(crossing.t);
    const float3 surfaceNormal = sheetNormal(u, v, normalize(normal), height.gradient(uv));
    reportPrimitiveHit(crossing.t, crossing.entering ? 0u : 1u, surfaceNormal, uv);
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __intersection__parallelogram() {
    using namespace quillray::programs;
    const GeometryData& geometry = hitRecord().geometry;
    const unsigned primitive = optixGetPrimitiveIndex();
    const float3 corner = element<float3>(geometry, 0, primitive);
    const float3 u = element<float3>(geometry, 2, primitive);
    const float3 v = element<float3>(geometry, 3, primitive);
    if (geometry.displacement_tex != 0) {
        intersectDisplaced(geometry, corner, u, v);
        return;
    }
    const float3 origin = optixGetObjectRayOrigin();
    const float3 direction = optixGetObjectRayDirection();

    const float3 normal = cross(u, v);
    const float facing = dot(normal, direction);
    if (facing == 0.0f)
        return;  // parallel to the plane
    const float t = dot(normal, corner - origin) / facing;
    const float3 onPlane = origin + direction * t - corner;
    const float area = dot(normal, normal);
    const float alongU = dot(cross(onPlane, v), normal) / area;
    const float alongV = dot(cross(u, onPlane), normal) / area;
    if (!(alongU >= 0.0f && alongU <= 1.0f && alongV >= 0.0f && alongV <= 1.0f))
        return;
    reportPrimitiveHit(t, facing < 0.0f ? 0u : 1u, normalize(normal), {alongU, alongV});
}
