// Ray generation, miss and closest-hit programs of the launch tests. Each writes what it sees
// into the result of its launch index (launch_test_records.h).
#include "test_program.h"

using namespace qr7test;

// Traces the ray of its launch index with the ray's payload and keeps the payload that comes back.
extern "C" void __raygen__trace_rays() {
    const LaunchTestParams launch = testParams();
    const TestRay ray = launch.rays[linearLaunchIndex()];
    unsigned p0 = ray.payload[0], p1 = ray.payload[1], p2 = ray.payload[2], p3 = ray.payload[3];
    optixTrace(launch.handle, ray.origin, ray.direction, ray.tmin, ray.tmax, 0.0f, ray.visibilityMask, ray.rayFlags,
               ray.sbtOffset, ray.sbtStride, ray.missIndex, p0, p1, p2, p3);
    TestResult& out = result();
    const unsigned payload[4] = {p0, p1, p2, p3};
    std::memcpy(out.payload, payload, sizeof(payload));
    out.launchIndex = optixGetLaunchIndex();
    out.raygenCalls += 1;
}

// Counts its calls per launch index and records the index, without tracing.
extern "C" void __raygen__count() {
    TestResult& out = result();
    out.launchIndex = optixGetLaunchIndex();
    out.raygenCalls += 1;
    out.paramsTag = testParams().tag;
}

// Samples the launch's texture at the (x, y) of its ray's origin.
extern "C" void __raygen__sample_texture() {
    const LaunchTestParams launch = testParams();
    const float3 at = launch.rays[linearLaunchIndex()].origin;
    result().texel = qr7cpu::tex2D<float4>(launch.texture, at.x, at.y);
}

extern "C" void __miss__record() {
    recordProgram(kMissProgram);
    addToPayload(10);
}

extern "C" void __closesthit__record() {
    recordProgram(kClosestHitProgram);
    addToPayload(1);
}

// Counts its call, then traces the same ray again with the ray type its record names: a second
// trace from a closest-hit program, and a third when that record names this program again.
extern "C" void __closesthit__trace_again() {
    result().depth += 1;
    unsigned p0 = optixGetPayload_0(), p1 = optixGetPayload_1(), p2 = optixGetPayload_2(), p3 = optixGetPayload_3();
    optixTrace(testParams().handle, optixGetWorldRayOrigin(), optixGetWorldRayDirection(), optixGetRayTmin(), 1e16f,
               0.0f, 0xFFu, OPTIX_RAY_FLAG_NONE, recordData().retraceSbtOffset, 2, 0, p0, p1, p2, p3);
    optixSetPayload_0(p0);
    optixSetPayload_1(p1);
    optixSetPayload_2(p2);
    optixSetPayload_3(p3);
}
