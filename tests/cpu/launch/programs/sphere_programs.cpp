// The programs of a sphere as a custom primitive, in an image of their own: a launch must fill
// the launch parameters of every module of its pipeline.
#include "test_program.h"

#include <cmath>

using namespace qr7test;

namespace {

float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// A sphere of the record's radius around the object-space origin. Reports the first crossing at
// or beyond tmin with hit kind 7 and the object-space normal as float bits in attributes 0 to 2.
extern "C" void __intersection__sphere() {
    const float3 origin = optixGetObjectRayOrigin();
    const float3 direction = optixGetObjectRayDirection();
    const float radius = recordData().sphereRadius;
    const float a = dot(direction, direction);
    const float b = dot(origin, direction);
    const float c = dot(origin, origin) - radius * radius;
    const float discriminant = b * b - a * c;
    if (discriminant < 0.0f)
        return;
    const float root = std::sqrt(discriminant);
    const float nearT = (-b - root) / a;
    const float t = nearT >= optixGetRayTmin() ? nearT : (-b + root) / a;
    const float3 normal = {(origin.x + t * direction.x) / radius, (origin.y + t * direction.y) / radius,
                           (origin.z + t * direction.z) / radius};
    optixReportIntersection(t, 7u, std::bit_cast<unsigned>(normal.x), std::bit_cast<unsigned>(normal.y),
                            std::bit_cast<unsigned>(normal.z));
}

extern "C" void __closesthit__record_sphere() {
    recordProgram(kClosestHitProgram);
    addToPayload(1);
}
