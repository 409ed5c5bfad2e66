// Parallelograms (kind 7): corner in buffer 0, edges U and V in buffers 2 and 3.
//
// Reported: the distance to the plane inside the parallelogram, hit kind 0 when the ray comes
// from the side U x V points to (the front) and 1 from behind, the unit normal along U x V and
// (u, v) = the point's coordinates along U and V, both in [0, 1].
#include "../common/hit_record.h"
#include "../common/primitive_hit.h"
#include "../common/vector_math.h"

#include <device_program.h>

extern "C" void __intersection__parallelogram() {
    using namespace quillray::programs;
    const GeometryData& geometry = hitRecord().geometry;
    const unsigned primitive = optixGetPrimitiveIndex();
    const float3 corner = element<float3>(geometry, 0, primitive);
    const float3 u = element<float3>(geometry, 2, primitive);
    const float3 v = element<float3>(geometry, 3, primitive);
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
