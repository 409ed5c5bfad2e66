// What bench/launch_trace.cpp shares with its device programs: the launch parameters, the
// primary ray of each pixel and the sphere intersection, so that both sides trace the same rays
// with the same arithmetic.
#pragma once

#include <qr7cpu/optix.h>
#include <qr7cpu/vector_types.h>

#include <cmath>

namespace qr7bench {

using qr7cpu::float3;
using qr7cpu::float4;

// A pinhole above a square of side `extent` in the z = 0 plane, one ray per pixel of a
// width x height image aimed at the square.
struct PrimaryRays {
    unsigned width;
    unsigned height;
    float extent;
    float eyeHeight;

    float3 origin() const { return {0.5f * extent, 0.5f * extent, eyeHeight}; }
    float3 direction(unsigned x, unsigned y) const {
        const float3 eye = origin();
        const float targetX = (float(x) + 0.5f) * extent / float(width);
        const float targetY = (float(y) + 0.5f) * extent / float(height);
        return {targetX - eye.x, targetY - eye.y, -eye.z};
    }
};

struct BenchParams {
    qr7cpu::OptixTraversableHandle handle;
    float* hitDistances;  // one per pixel, infinity for a miss
    PrimaryRays rays;
};

// The data block of a sphere hit record: the spheres as (centre, radius).
struct SphereRecordData {
    const float4* spheres;
};

// The entry distance of the ray into the sphere (the exit distance from inside) when it lies in
// [tmin, tmax].
inline bool intersectSphere(float3 o, float3 d, float4 sphere, float tmin, float tmax, float& t) {
    const float3 oc{o.x - sphere.x, o.y - sphere.y, o.z - sphere.z};
    const float a = d.x * d.x + d.y * d.y + d.z * d.z;
    const float b = oc.x * d.x + oc.y * d.y + oc.z * d.z;
    const float c = oc.x * oc.x + oc.y * oc.y + oc.z * oc.z - sphere.w * sphere.w;
    const float discriminant = b * b - a * c;
    if (discriminant < 0.0f)
        return false;
    const float root = std::sqrt(discriminant);
    const float nearT = (-b - root) / a;
    t = nearT >= tmin ? nearT : (-b + root) / a;
    return t >= tmin && t <= tmax;
}

}  // namespace qr7bench
