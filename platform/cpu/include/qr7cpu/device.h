// The OptiX device API for device programs on the CPU device.
//
// Programs are written as for the GPU:
//
//     extern "C" void __closesthit__mine() { optixSetPayload_0(optixGetPrimitiveIndex()); }
//
// Every accessor is an inline load through the module's pointer to the current RayState
// (qr7cpu/module_abi.h), which the module's trampoline sets around each program call; only
// optixTrace and optixReportIntersection call into libqr7optix. Call these functions only from
// inside a program call.
#pragma once

#include <qr7cpu/module_abi.h>

#include <bit>
#include <type_traits>

namespace qr7cpu::device {

using qr7cpu::float2;
using qr7cpu::float3;
using qr7cpu::float4;
using qr7cpu::uint3;
using qr7cpu::CUdeviceptr;
using qr7cpu::OptixPrimitiveType;
using qr7cpu::OptixTraversableHandle;
using qr7cpu::OptixVisibilityMask;
using enum qr7cpu::OptixHitKind;
using enum qr7cpu::OptixPrimitiveType;
using enum qr7cpu::OptixRayFlags;

// Defined once per module image by programs/support/module_image.cpp. Hidden, so that each
// image has its own copy whatever the visibility its programs are compiled with.
extern __thread RayState* tl_rayState __attribute__((visibility("hidden")));
extern const DeviceApi* g_deviceApi __attribute__((visibility("hidden")));

inline RayState& rayState() { return *tl_rayState; }

// Launch.
inline uint3 optixGetLaunchIndex() { return rayState().launchIndex; }
inline uint3 optixGetLaunchDimensions() { return rayState().launchDimensions; }

// Ray.
inline float3 optixGetWorldRayOrigin() { return rayState().worldRayOrigin; }
inline float3 optixGetWorldRayDirection() { return rayState().worldRayDirection; }
inline float3 optixGetObjectRayOrigin() { return rayState().objectRayOrigin; }
inline float3 optixGetObjectRayDirection() { return rayState().objectRayDirection; }
inline float optixGetRayTmin() { return rayState().rayTmin; }
inline float optixGetRayTmax() { return rayState().rayTmax; }
inline float optixGetRayTime() { return rayState().rayTime; }
inline unsigned optixGetRayFlags() { return rayState().rayFlags; }
inline OptixVisibilityMask optixGetRayVisibilityMask() { return rayState().rayVisibilityMask; }

// Payload registers.
inline unsigned optixGetPayload_0() { return rayState().payload[0]; }
inline unsigned optixGetPayload_1() { return rayState().payload[1]; }
inline unsigned optixGetPayload_2() { return rayState().payload[2]; }
inline unsigned optixGetPayload_3() { return rayState().payload[3]; }
inline void optixSetPayload_0(unsigned value) { rayState().payload[0] = value; }
inline void optixSetPayload_1(unsigned value) { rayState().payload[1] = value; }
inline void optixSetPayload_2(unsigned value) { rayState().payload[2] = value; }
inline void optixSetPayload_3(unsigned value) { rayState().payload[3] = value; }

// Attribute registers of the closest accepted hit.
inline unsigned optixGetAttribute_0() { return rayState().attributes[0]; }
inline unsigned optixGetAttribute_1() { return rayState().attributes[1]; }
inline unsigned optixGetAttribute_2() { return rayState().attributes[2]; }
inline unsigned optixGetAttribute_3() { return rayState().attributes[3]; }
inline unsigned optixGetAttribute_4() { return rayState().attributes[4]; }
inline unsigned optixGetAttribute_5() { return rayState().attributes[5]; }

// Hit.
inline unsigned optixGetHitKind() { return rayState().hitKind; }
inline unsigned optixGetPrimitiveIndex() { return rayState().primitiveIndex; }
inline unsigned optixGetInstanceId() { return rayState().instanceId; }
inline unsigned optixGetInstanceIndex() { return rayState().instanceIndex; }
inline OptixPrimitiveType optixGetPrimitiveType() { return rayState().primitiveType; }
inline bool optixIsTriangleHit() { return rayState().primitiveType == OPTIX_PRIMITIVE_TYPE_TRIANGLE; }
inline bool optixIsTriangleFrontFaceHit() { return rayState().hitKind == OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE; }
inline bool optixIsTriangleBackFaceHit() { return rayState().hitKind == OPTIX_HIT_KIND_TRIANGLE_BACK_FACE; }
inline float2 optixGetTriangleBarycentrics() {
    const RayState& state = rayState();
    return {std::bit_cast<float>(state.attributes[0]), std::bit_cast<float>(state.attributes[1])};
}
inline float optixGetCurveParameter() { return std::bit_cast<float>(rayState().attributes[0]); }
inline CUdeviceptr optixGetSbtDataPointer() { return rayState().sbtDataPointer; }

// Transforms of the current instance (row-major 3x4).
inline void optixGetObjectToWorldTransformMatrix(float m[12]) {
    for (int i = 0; i < 12; ++i)
        m[i] = rayState().objectToWorld[i];
}
inline void optixGetWorldToObjectTransformMatrix(float m[12]) {
    for (int i = 0; i < 12; ++i)
        m[i] = rayState().worldToObject[i];
}

}  // namespace qr7cpu::device

namespace qr7cpu::device_transforms {

inline float3 transformPoint(const float* m, float3 p) {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
            m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

inline float3 transformVector(const float* m, float3 v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z,
            m[4] * v.x + m[5] * v.y + m[6] * v.z,
            m[8] * v.x + m[9] * v.y + m[10] * v.z};
}

// Normals go through the transpose of the inverse transform.
inline float3 transformNormal(const float* inverse, float3 n) {
    return {inverse[0] * n.x + inverse[4] * n.y + inverse[8] * n.z,
            inverse[1] * n.x + inverse[5] * n.y + inverse[9] * n.z,
            inverse[2] * n.x + inverse[6] * n.y + inverse[10] * n.z};
}

}  // namespace qr7cpu::device_transforms

namespace qr7cpu::device {

inline float3 optixTransformPointFromObjectToWorldSpace(float3 p) {
    return device_transforms::transformPoint(rayState().objectToWorld, p);
}
inline float3 optixTransformVectorFromObjectToWorldSpace(float3 v) {
    return device_transforms::transformVector(rayState().objectToWorld, v);
}
inline float3 optixTransformNormalFromObjectToWorldSpace(float3 n) {
    return device_transforms::transformNormal(rayState().worldToObject, n);
}
inline float3 optixTransformPointFromWorldToObjectSpace(float3 p) {
    return device_transforms::transformPoint(rayState().worldToObject, p);
}
inline float3 optixTransformVectorFromWorldToObjectSpace(float3 v) {
    return device_transforms::transformVector(rayState().worldToObject, v);
}
inline float3 optixTransformNormalFromWorldToObjectSpace(float3 n) {
    return device_transforms::transformNormal(rayState().objectToWorld, n);
}

// Ray control; the traversal acts on these when the program returns.
inline void optixTerminateRay() { rayState().control |= kRayTerminate; }
inline void optixIgnoreIntersection() { rayState().control |= kRayIgnoreIntersection; }

// optixReportIntersection(t, hitKind [, a0 ... a5]): up to six 32-bit attribute registers.
template <class... Attributes>
inline bool optixReportIntersection(float hitT, unsigned hitKind, Attributes... attributes) {
    static_assert(sizeof...(Attributes) <= kAttributeRegisterCount, "at most six attribute registers");
    static_assert((std::is_integral_v<Attributes> && ...), "attribute registers take integers (float bits for floats)");
    const unsigned registers[kAttributeRegisterCount] = {static_cast<unsigned>(attributes)...};
    return g_deviceApi->reportIntersection(tl_rayState, hitT, hitKind, registers, sizeof...(Attributes));
}

// optixTrace(handle, origin, direction, tmin, tmax, rayTime, mask, rayFlags, sbtOffset,
// sbtStride, missSbtIndex [, p0 ... p3]): up to four 32-bit payload registers, read before
// and written back after the trace.
template <class... Payload>
inline void optixTrace(OptixTraversableHandle handle, float3 rayOrigin, float3 rayDirection, float tmin, float tmax,
                       float rayTime, OptixVisibilityMask visibilityMask, unsigned rayFlags, unsigned sbtOffset,
                       unsigned sbtStride, unsigned missSbtIndex, Payload&... payload) {
    static_assert(sizeof...(Payload) <= kPayloadRegisterCount, "at most four payload registers");
    static_assert((std::is_same_v<Payload, unsigned> && ...), "payload registers are unsigned int");
    TraceRequest request{.handle = handle,
                         .origin = rayOrigin,
                         .direction = rayDirection,
                         .tmin = tmin,
                         .tmax = tmax,
                         .rayTime = rayTime,
                         .visibilityMask = visibilityMask,
                         .rayFlags = rayFlags,
                         .sbtOffset = sbtOffset,
                         .sbtStride = sbtStride,
                         .missSbtIndex = missSbtIndex,
                         .payload = {payload...}};
    g_deviceApi->trace(tl_rayState, &request);
    unsigned index = 0;
    ((payload = request.payload[index++]), ...);
}

}  // namespace qr7cpu::device

// Device programs use these names unqualified, as on the GPU.
using namespace qr7cpu::device;
