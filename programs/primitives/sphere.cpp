// Spheres: particle sets (kind 1: centres in buffer 0, radii in buffer 4) and particle sets with
// two orthonormal axes (kind 4: first axis in buffer 2, second in buffer 3), whose surface
// coordinates follow the particle's own frame.
//
// Reported: the entry distance (the exit distance for a ray that starts inside), hit kind 0, the
// outward unit normal and (u, v) = (longitude / 2 pi + 1/2, colatitude / pi) around the third
// axis (z for kind 1, first x second for kind 4).
#include "../common/hit_record.h"
#include "../common/primitive_hit.h"
#include "../common/vector_math.h"

#include <device_program.h>

#include <cmath>
#include <numbers>

namespace quillray::programs {
namespace {

struct Axes {
    float3 x, y, z;
};

struct Interval {
    float near, far;
};

// Both distances along the ray to the sphere, near first; false when the ray misses. The
// discriminant comes from the ray's closest approach to the centre, which keeps its precision
// for small spheres far away (Haines et al., "Precision Improvements for Ray/Sphere
// Intersection").
bool intersectSphere(float3 origin, float3 direction, float3 centre, float radius, Interval& hit) {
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

float2 sphericalCoordinates(float3 normal, const Axes& axes) {
    const float x = dot(normal, axes.x), y = dot(normal, axes.y), z = dot(normal, axes.z);
    const float longitude = std::atan2(y, x);
    const float colatitude = std::acos(std::fmin(1.0f, std::fmax(-1.0f, z)));
    return {longitude / (2.0f * std::numbers::pi_v<float>) + 0.5f, colatitude / std::numbers::pi_v<float>};
}

void intersectParticle(const Axes& axes) {
    const GeometryData& geometry = hitRecord().geometry;
    const unsigned primitive = optixGetPrimitiveIndex();
    const float3 centre = element<float3>(geometry, 0, primitive);
    const float radius = element<float>(geometry, 4, primitive);
    const float3 origin = optixGetObjectRayOrigin();
    const float3 direction = optixGetObjectRayDirection();
    Interval hit;
    if (!intersectSphere(origin, direction, centre, radius, hit))
        return;
    const float t = hit.near >= optixGetRayTmin() ? hit.near : hit.far;
    const float3 normal = (origin + direction * t - centre) / radius;
    reportPrimitiveHit(t, 0u, normal, sphericalCoordinates(normal, axes));
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __intersection__sphere() {
    using namespace quillray::programs;
    intersectParticle({{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
}

extern "C" void __intersection__sphere_axes() {
    using namespace quillray::programs;
    const GeometryData& geometry = hitRecord().geometry;
    const unsigned primitive = optixGetPrimitiveIndex();
    const float3 first = element<float3>(geometry, 2, primitive);
    const float3 second = element<float3>(geometry, 3, primitive);
    intersectParticle({first, second, cross(first, second)});
}
