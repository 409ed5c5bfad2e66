// optixTrace inside a launch: resolve the traversable, traverse, run the intersection programs
// of custom primitives on the way, then the closest-hit program of the hit's record or the miss
// program of the ray's miss index. Nothing here locks, allocates or counts references, and the
// ray state of each depth is the worker's (launch.h), so a trace writes only its own fields.
// Registers are copied with memcpy of their constant size, which compiles to a few moves, except
// where the request is read: the program has just written it (field_loads.h).
#include "accel/accel_traversal.h"
#include "common/field_loads.h"
#include "launch/launch.h"

#include <cstring>

namespace qr7cpu::optix {
namespace {

constexpr float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

}  // namespace

// One trace, on the stack of the tracing thread.
class Launch::Trace {
public:
    Trace(Launch& launch, TraceSlot& slot, const RayState& caller, TraceRequest& request, const TraceRay& ray)
        : m_launch(launch), m_slot(slot), m_state(slot.state), m_request(request), m_ray(ray) {
        m_state.launchIndex = caller.launchIndex;
        m_state.worldRayOrigin = ray.origin;
        m_state.worldRayDirection = ray.direction;
        m_state.rayTime = loadField(request.rayTime);
        m_state.rayFlags = ray.rayFlags;
        m_state.rayVisibilityMask = ray.visibilityMask;
        for (unsigned i = 0; i < kPayloadRegisterCount; ++i)
            m_state.payload[i] = loadField(request.payload[i]);
    }

    void run(const AccelerationStructure& structure) {
        const CustomIntersector intersector{intersect, this};
        TraceHit hit;
        if (traceRay(structure, m_ray, &intersector, hit))
            closestHit(hit);
        else
            miss();
        std::memcpy(m_request.payload, m_state.payload, sizeof(m_request.payload));
    }

private:
    static bool intersect(void* trace, const CustomPrimitiveCandidate& candidate, CustomPrimitiveHit& hit) {
        return static_cast<Trace*>(trace)->intersectCandidate(candidate, hit);
    }

    // Runs the intersection program of the candidate's record with the ray in object space; the
    // closest hit it reports, if any, is the candidate's hit.
    bool intersectCandidate(const CustomPrimitiveCandidate& candidate, CustomPrimitiveHit& hit) {
        const Instance* instance = candidate.instance;
        const ResolvedRecord* record = hitRecord(instance ? instance->sbtOffset : 0, candidate.buildInput);
        if (!record || !record->intersection)
            return false;
        m_state.objectRayOrigin = candidate.objectOrigin;
        m_state.objectRayDirection = candidate.objectDirection;
        m_state.rayTmin = candidate.tmin;
        m_state.rayTmax = candidate.tmax;
        m_state.primitiveIndex = candidate.primitiveIndex;
        m_state.instanceIndex = candidate.instanceIndex;
        m_state.instanceId = instance ? instance->id : 0;
        m_state.primitiveType = OPTIX_PRIMITIVE_TYPE_CUSTOM;
        m_state.sbtDataPointer = record->data;
        if (instance)
            m_slot.setTransforms(instance->objectToWorld, instance->worldToObject);
        else
            m_slot.setTransforms(kIdentity, kIdentity);
        m_state.control = 0;
        record->intersection(m_state);
        if (!(m_state.control & kRayHitReported))
            return false;
        hit.t = m_state.rayTmax;
        hit.hitKind = m_state.hitKind;
        std::memcpy(hit.attributes, m_state.attributes, sizeof(hit.attributes));
        return true;
    }

    void closestHit(const TraceHit& hit) {
        const ResolvedRecord* record = hitRecord(hit.instanceSbtOffset, hit.buildInput);
        if (!record || (m_request.rayFlags & OPTIX_RAY_FLAG_DISABLE_CLOSESTHIT) || !record->program)
            return;
        m_state.objectRayOrigin = hit.objectOrigin;
        m_state.objectRayDirection = hit.objectDirection;
        m_state.rayTmin = m_ray.tmin;
        m_state.rayTmax = hit.t;
        m_state.hitKind = hit.hitKind;
        std::memcpy(m_state.attributes, hit.attributes, sizeof(m_state.attributes));
        m_state.primitiveIndex = hit.primitiveIndex;
        m_state.instanceId = hit.instanceId;
        m_state.instanceIndex = hit.instanceIndex;
        m_state.primitiveType = hit.primitiveType;
        m_state.sbtDataPointer = record->data;
        m_slot.setTransforms(hit.objectToWorld, hit.worldToObject);
        m_state.control = 0;
        record->program(m_state);
    }

    void miss() {
        const ResolvedRecord* record = m_launch.m_sbt->miss(m_request.missSbtIndex);
        if (!record) {
            m_launch.m_faults.report(cudaErrorIllegalAddress, "miss index %u is outside the table of %u miss records",
                                     m_request.missSbtIndex, m_launch.m_sbt->missCount());
            return;
        }
        if (!record->program)
            return;  // an empty miss group
        m_state.objectRayOrigin = m_ray.origin;
        m_state.objectRayDirection = m_ray.direction;
        m_state.rayTmin = m_ray.tmin;
        m_state.rayTmax = m_ray.tmax;
        clearHit();
        m_state.sbtDataPointer = record->data;
        m_slot.setTransforms(kIdentity, kIdentity);
        m_state.control = 0;
        record->program(m_state);
    }

    // A miss has no hit: what an earlier trace of this worker left must not show (results would
    // depend on which thread ran which index).
    void clearHit() {
        m_state.hitKind = 0;
        m_state.primitiveIndex = 0;
        m_state.instanceId = 0;
        m_state.instanceIndex = 0;
        std::memset(m_state.attributes, 0, sizeof(m_state.attributes));
    }

    // The hit-group record of a primitive: the instance's offset, the build input's record
    // (one per input) times the ray's stride, plus the ray's offset.
    const ResolvedRecord* hitRecord(unsigned instanceSbtOffset, unsigned buildInput) {
        const unsigned index = instanceSbtOffset + buildInput * m_request.sbtStride + m_request.sbtOffset;
        const ResolvedRecord* record = m_launch.m_sbt->hit(index);
        if (!record)
            m_launch.m_faults.report(cudaErrorIllegalAddress,
                                     "hit-group record %u (instance offset %u, ray offset %u, stride %u) is outside "
                                     "the table of %u records",
                                     index, instanceSbtOffset, m_request.sbtOffset, m_request.sbtStride,
                                     m_launch.m_sbt->hitCount());
        return record;
    }

    Launch& m_launch;
    TraceSlot& m_slot;
    RayState& m_state;
    TraceRequest& m_request;
    const TraceRay m_ray;  // the request's, read once
};

void Launch::trace(LaunchWorker& worker, const RayState& caller, TraceRequest& request) {
    if (caller.traceDepth >= m_settings.maxTraceDepth) {
        m_faults.report(cudaErrorLaunchFailure, "a trace at depth %u exceeds the pipeline's maximum trace depth %u",
                        caller.traceDepth + 1, m_settings.maxTraceDepth);
        return;
    }
    const AccelerationStructure* structure = m_traversables.find(request.handle);
    if (!structure) {
        m_faults.report(cudaErrorIllegalAddress, "traversable handle 0x%llx names no live acceleration structure",
                        request.handle);
        return;
    }
    Trace(*this, worker.traces[caller.traceDepth], caller, request, loadTraceRay(request)).run(*structure);
}

}  // namespace qr7cpu::optix
