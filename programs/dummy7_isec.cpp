// The placeholder geometry's intersection program: the ray against its one box, by slabs.
//
// The placeholder has no buffers; its only primitive is the box the library's preprocessing
// gives it, (0, 0, 0) to (0.1, 0.1, 0.1), and the boxes are released after the build, so the box
// is fixed here rather than read from the geometry data. The ray is in object space.
// Reported: the entry distance (the exit distance when the ray starts inside), hit kind 0, and
// the object-space normal of the face hit in attributes 0 to 2 (float bits).
#include <device_program.h>

#include <bit>
#include <cmath>

namespace {

constexpr float3 kBoxMin{0.0f, 0.0f, 0.0f};
constexpr float3 kBoxMax{0.1f, 0.1f, 0.1f};

// The entry and exit distances of the ray through one slab, in order along the ray, with the
// outward normal component of the entry and of the exit face. A ray parallel to the slab has
// infinite distances; one lying in a slab plane (0 times infinity) only grazes the box: no hit.
struct Slab {
    float near, far;
    float nearNormal, farNormal;
};

Slab slab(float origin, float direction, float low, float high) {
    const float inverse = 1.0f / direction;
    const float tLow = (low - origin) * inverse;
    const float tHigh = (high - origin) * inverse;
    if (tLow <= tHigh)
        return {tLow, tHigh, -1.0f, 1.0f};
    if (tHigh < tLow)
        return {tHigh, tLow, 1.0f, -1.0f};
    return {INFINITY, -INFINITY, 0.0f, 0.0f};
}

unsigned bits(float value) { return std::bit_cast<unsigned>(value); }

}  // namespace

extern "C" void __intersection__dummy() {
    const float3 o = optixGetObjectRayOrigin();
    const float3 d = optixGetObjectRayDirection();
    const Slab slabs[3] = {slab(o.x, d.x, kBoxMin.x, kBoxMax.x), slab(o.y, d.y, kBoxMin.y, kBoxMax.y),
                           slab(o.z, d.z, kBoxMin.z, kBoxMax.z)};
    float tNear = -INFINITY, tFar = INFINITY;
    int nearAxis = 0, farAxis = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (slabs[axis].near > tNear) {
            tNear = slabs[axis].near;
            nearAxis = axis;
        }
        if (slabs[axis].far < tFar) {
            tFar = slabs[axis].far;
            farAxis = axis;
        }
    }
    if (!(tNear <= tFar))
        return;

    const bool startsInside = tNear < optixGetRayTmin();
    const float t = startsInside ? tFar : tNear;
    if (!std::isfinite(t))
        return;  // a ray without direction
    const int axis = startsInside ? farAxis : nearAxis;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    normal[axis] = startsInside ? slabs[axis].farNormal : slabs[axis].nearNormal;
    optixReportIntersection(t, 0u, bits(normal[0]), bits(normal[1]), bits(normal[2]));
}
