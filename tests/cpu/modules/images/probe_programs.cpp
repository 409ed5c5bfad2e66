// Programs that report what they see through their payload registers, so that tests can call
// them through the module's trampoline with a state of their own.
#include <device_program.h>

#include <bit>

extern "C" void __raygen__launch_index() {
    const uint3 index = optixGetLaunchIndex();
    const uint3 dimensions = optixGetLaunchDimensions();
    optixSetPayload_0(index.x);
    optixSetPayload_1(index.y);
    optixSetPayload_2(index.z);
    optixSetPayload_3(dimensions.x * dimensions.y * dimensions.z);
}

extern "C" void __closesthit__read_params() {
    optixSetPayload_0(params.subframe);
    optixSetPayload_1(params.width);
}

extern "C" void __closesthit__hit_info() {
    optixSetPayload_0(optixGetPrimitiveIndex());
    optixSetPayload_1(optixGetInstanceId());
    optixSetPayload_2(optixGetHitKind());
    optixSetPayload_3(static_cast<unsigned>(optixGetSbtDataPointer()));
}

// The point (1, 2, 3) of object space in world space.
extern "C" void __closesthit__transform_point() {
    const float3 world = optixTransformPointFromObjectToWorldSpace({1.0f, 2.0f, 3.0f});
    optixSetPayload_0(std::bit_cast<unsigned>(world.x));
    optixSetPayload_1(std::bit_cast<unsigned>(world.y));
    optixSetPayload_2(std::bit_cast<unsigned>(world.z));
}

extern "C" void __closesthit__increment() {
    optixSetPayload_0(optixGetPayload_0() + 1);
    optixSetPayload_1(optixGetPayload_1() + 1);
    optixSetPayload_2(optixGetPayload_2() + 1);
    optixSetPayload_3(optixGetPayload_3() + 1);
}

// Traces with the payload (1, 2, 3, 4) and keeps what came back in its own payload registers,
// adding 100 x its launch index x to register 3: the caller's state must be current again once
// the trace returns.
extern "C" void __raygen__trace() {
    unsigned p0 = 1, p1 = 2, p2 = 3, p3 = 4;
    optixTrace(params.handle, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, 1e16f, 0.0f, 1u, OPTIX_RAY_FLAG_NONE, 0, 2,
               0, p0, p1, p2, p3);
    optixSetPayload_0(p0);
    optixSetPayload_1(p1);
    optixSetPayload_2(p2);
    optixSetPayload_3(p3 + 100 * optixGetLaunchIndex().x);
}

// Three reports: at tmin + 2 (accepted), tmin + 1 (accepted, closer), tmin + 3 (beyond the new
// tmax). Payload 0 gets one bit per accepted report.
extern "C" void __intersection__report_three() {
    const float tmin = optixGetRayTmin();
    unsigned accepted = 0;
    accepted |= optixReportIntersection(tmin + 2.0f, 5u, 1u, 2u, 3u, 4u, 5u, 6u) ? 1u : 0u;
    accepted |= optixReportIntersection(tmin + 1.0f, 7u, 70u) ? 2u : 0u;
    accepted |= optixReportIntersection(tmin + 3.0f, 9u, 90u) ? 4u : 0u;
    optixSetPayload_0(accepted);
}

extern "C" void __intersection__bad_hit_kind() {
    optixSetPayload_0(optixReportIntersection(optixGetRayTmin(), 200u) ? 1u : 0u);
}
