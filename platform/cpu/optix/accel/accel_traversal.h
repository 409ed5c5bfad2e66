// Tracing one ray through a built acceleration structure: the traversal the launch's optixTrace
// stands on.
//
// A launch resolves each traversable handle once (resolveTraversable in accel_registry.h) and
// keeps the structure for the whole launch; traceRay then works on the structure itself and
// allocates, locks and counts references never. The ray flags of a trace are honoured here:
// terminate-on-first-hit (4) stops at the first accepted hit, and culling of back- (16) or
// front-facing (32) triangles skips them unless their instance disables culling; disable-any-hit
// (1) and disable-closest-hit (8) need nothing of the traversal (there are no any-hit programs,
// and whether a closest-hit program runs is the launch's choice).
//
// An instance structure flattened to its one identity instance (flattenedInstance in
// accel_structure.h) is traced in its child's scene, and what Embree reports without an instance
// is that instance's: the answers are those of the instance level, bit for bit.
#pragma once

#include "accel/accel_structure.h"
#include "common/field_loads.h"

#include <qr7cpu/module_abi.h>
#include <qr7cpu/vector_types.h>

namespace qr7cpu::optix {

struct TraceRay {
    float3 origin;  // world space
    float3 direction;
    float tmin;
    float tmax;
    unsigned visibilityMask;  // an instance is visited when (visibilityMask & its mask) != 0
    unsigned rayFlags;        // OptixRayFlags
};

// The ray of `source` (a TraceRay, or a trace request with the same fields) read one field at a
// time, for a reader that runs right after the writer (field_loads.h).
template <class Source>
TraceRay loadTraceRay(const Source& source) {
    return {loadField(source.origin), loadField(source.direction),      loadField(source.tmin),
            loadField(source.tmax),   loadField(source.visibilityMask), loadField(source.rayFlags)};
}

// A custom primitive whose box the ray enters, in the object space of its instance.
struct CustomPrimitiveCandidate {
    float3 objectOrigin;
    float3 objectDirection;
    float tmin;
    float tmax;  // the closest hit accepted so far, or the ray's tmax
    unsigned primitiveIndex;  // with the build input's primitiveIndexOffset
    unsigned buildInput;      // the build input of the primitive (its SBT record within the GAS)
    unsigned instanceIndex;   // 0 when a geometry structure is traced directly
    const Instance* instance;  // null when a geometry structure is traced directly
};

struct CustomPrimitiveHit {
    float t;
    unsigned hitKind;
    unsigned attributes[kAttributeRegisterCount];
};

// The intersection of custom primitives, supplied by whoever traces: the launch runs the
// intersection program of the primitive's hit record. Returns whether a hit with
// candidate.tmin <= t <= candidate.tmax was accepted, and fills `hit` then. It runs on the
// tracing thread, inside the traversal.
struct CustomIntersector {
    bool (*intersect)(void* data, const CustomPrimitiveCandidate& candidate, CustomPrimitiveHit& hit);
    void* data;
};

struct TraceHit {
    float t;
    unsigned instanceIndex;      // 0 when a geometry structure is traced directly
    unsigned instanceId;         // 0 then
    unsigned instanceSbtOffset;  // 0 then
    unsigned buildInput;         // the build input of the primitive
    unsigned primitiveIndex;     // with the build input's primitiveIndexOffset
    OptixPrimitiveType primitiveType;
    // OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE / _BACK_FACE for triangles, 0 for curves, the reported kind
    // for custom primitives.
    unsigned hitKind;
    // The attribute registers as the closest-hit program reads them: triangles hold the
    // barycentrics (u, v) and curves the curve parameter as float bits, custom primitives what
    // their intersection reported.
    unsigned attributes[kAttributeRegisterCount];
    float2 barycentrics;   // triangles: the hit is (1 - u - v) v0 + u v1 + v v2
    float curveParameter;  // curves: in [0, 1] along the segment
    float3 objectOrigin;   // the ray in the object space of the instance hit
    float3 objectDirection;
    const float* objectToWorld;  // row-major 3x4 of the instance hit (identity without one)
    const float* worldToObject;
};

// Traces `ray` through `structure` and returns whether anything was hit; `hit` describes the
// closest hit (or, with terminate-on-first-hit, the first accepted one). `intersector` may be
// null: custom primitives are then never hit.
bool traceRay(const AccelerationStructure& structure, const TraceRay& ray, const CustomIntersector* intersector,
              TraceHit& hit);

// The Embree callbacks of custom primitives (user geometry), which hand each candidate to the
// trace's CustomIntersector.
void intersectCustomPrimitive(const RTCIntersectFunctionNArguments* args);
void occludedCustomPrimitive(const RTCOccludedFunctionNArguments* args);

}  // namespace qr7cpu::optix
