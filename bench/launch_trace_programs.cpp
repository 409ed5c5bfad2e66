// The device programs of bench/launch_trace.cpp: one primary ray per launch index whose hit
// distance goes to the output, and the sphere intersection of its custom primitives.
#include "launch_trace_scene.h"

#include <device_program.h>

#include <bit>
#include <cstring>
#include <limits>

using namespace qr7bench;

static_assert(sizeof(BenchParams) <= sizeof(quillray::Params));

namespace {

BenchParams benchParams() {
    BenchParams copy;
    std::memcpy(&copy, &params, sizeof(copy));
    return copy;
}

}  // namespace

extern "C" void __raygen__primary() {
    const BenchParams launch = benchParams();
    const uint3 pixel = optixGetLaunchIndex();
    unsigned distance = std::bit_cast<unsigned>(std::numeric_limits<float>::infinity());
    optixTrace(launch.handle, launch.rays.origin(), launch.rays.direction(pixel.x, pixel.y), 0.0f, 1e30f, 0.0f, 0xFFu,
               OPTIX_RAY_FLAG_DISABLE_ANYHIT, 0, 1, 0, distance);
    launch.hitDistances[pixel.y * launch.rays.width + pixel.x] = std::bit_cast<float>(distance);
}

extern "C" void __closesthit__distance() { optixSetPayload_0(std::bit_cast<unsigned>(optixGetRayTmax())); }

extern "C" void __intersection__sphere() {
    const auto& data = *reinterpret_cast<const SphereRecordData*>(optixGetSbtDataPointer());
    float t;
    if (intersectSphere(optixGetObjectRayOrigin(), optixGetObjectRayDirection(), data.spheres[optixGetPrimitiveIndex()],
                        optixGetRayTmin(), optixGetRayTmax(), t))
        optixReportIntersection(t, 0u);
}
