#include "accel/accel_traversal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>

namespace qr7cpu::optix {
namespace {

constexpr float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// A hit as Embree reports it, before it is described for the launch.
struct RawHit {
    float t;
    unsigned instance;  // RTC_INVALID_GEOMETRY_ID without an Embree instance level
    unsigned geometry;
    unsigned primitive;
    float u, v;
    float3 normal;  // unnormalised geometric normal, object space
};

float3 transformPoint(const float* m, float3 p) {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

float3 transformVector(const float* m, float3 v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
            m[8] * v.x + m[9] * v.y + m[10] * v.z};
}

float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A flattened instance is instance 0, as is a geometry structure traced directly.
unsigned instanceIndexOf(unsigned embreeInstance) {
    return embreeInstance == RTC_INVALID_GEOMETRY_ID ? 0 : embreeInstance;
}

// The state of one trace, reached from Embree's callbacks through the intersect context it
// extends (never through thread-local storage).
class Traversal {
public:
    Traversal(const AccelerationStructure& top, const TraceRay& ray, const CustomIntersector* intersector)
        : m_top(&top), m_ray(&ray), m_intersector(intersector) {
        rtcInitIntersectContext(&m_embree);
        if (firstHit() || culling())
            m_embree.filter = filterCandidate;
    }

    RTCIntersectContext* context() { return &m_embree; }
    static Traversal& of(RTCIntersectContext* context) { return *reinterpret_cast<Traversal*>(context); }

    bool firstHit() const { return m_ray->rayFlags & OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT; }

    // The instance of a hit Embree reports in instance `index`; a hit without an Embree instance
    // level is the flattened instance's, if the top structure has one.
    const Instance* instance(unsigned index) const {
        return index == RTC_INVALID_GEOMETRY_ID ? m_top->flattenedInstance() : &m_top->instances()[index];
    }
    const AccelerationStructure& geometryStructure(unsigned instanceIndex) const {
        const Instance* found = instance(instanceIndex);
        return found ? *found->child : *m_top;
    }

    // Whether the triangle hit with this geometric normal faces the ray (counter-clockwise
    // vertices seen from the ray origin), after the instance's facing flip.
    bool frontFacing(float3 normal, float3 direction, const Instance* inst) const {
        const bool front = dot(normal, direction) < 0.0f;
        const bool flipped = inst && (inst->flags & OPTIX_INSTANCE_FLAG_FLIP_TRIANGLE_FACING);
        return front != flipped;
    }

    bool intersectCustom(const GeometryInput& input, unsigned instanceIndex, unsigned buildInput, unsigned primitive,
                         const RTCRay& ray, CustomPrimitiveHit& hit) const {
        if (!m_intersector)
            return false;
        const Instance* inst = instance(instanceIndex);
        const CustomPrimitiveCandidate candidate{
            .objectOrigin = {ray.org_x, ray.org_y, ray.org_z},
            .objectDirection = {ray.dir_x, ray.dir_y, ray.dir_z},
            .tmin = ray.tnear,
            .tmax = ray.tfar,
            .primitiveIndex = primitive + input.primitiveIndexOffset,
            .buildInput = buildInput,
            .instanceIndex = instanceIndexOf(instanceIndex),
            .instance = inst,
        };
        return m_intersector->intersect(m_intersector->data, candidate, hit) && hit.t >= ray.tnear &&
               hit.t <= ray.tfar;
    }

    void record(const RawHit& hit) {
        m_recorded = hit;
        m_hasRecorded = true;
    }
    bool hasRecorded() const { return m_hasRecorded; }
    const RawHit& recorded() const { return m_recorded; }

    // The custom hit accepted last: the closest custom hit so far, or the first one with
    // terminate-on-first-hit. Read only when the hit found is a custom primitive's.
    void setLastCustomHit(const CustomPrimitiveHit& hit) { m_lastCustomHit = hit; }
    const CustomPrimitiveHit& lastCustomHit() const { return m_lastCustomHit; }

private:
    bool culling() const {
        constexpr unsigned kCullFlags =
            OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES | OPTIX_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES;
        return m_ray->rayFlags & kCullFlags;
    }

    bool culls(const RTCHit& hit, const RTCRay& ray) const {
        if (!culling())
            return false;
        const AccelerationStructure& geometry = geometryStructure(hit.instID[0]);
        if (geometry.geometries()[hit.geomID].primitiveType != OPTIX_PRIMITIVE_TYPE_TRIANGLE)
            return false;
        const Instance* inst = instance(hit.instID[0]);
        if (inst && (inst->flags & OPTIX_INSTANCE_FLAG_DISABLE_TRIANGLE_FACE_CULLING))
            return false;
        const bool front = frontFacing({hit.Ng_x, hit.Ng_y, hit.Ng_z}, {ray.dir_x, ray.dir_y, ray.dir_z}, inst);
        const bool cullBack = m_ray->rayFlags & OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES;
        return cullBack ? !front : front;
    }

    // Runs for every triangle and curve candidate when the trace culls or stops at the first hit.
    static void filterCandidate(const RTCFilterFunctionNArguments* args) {
        Traversal& traversal = of(args->context);
        const RTCRay& ray = *reinterpret_cast<const RTCRay*>(args->ray);
        const RTCHit& hit = *reinterpret_cast<const RTCHit*>(args->hit);
        if (traversal.culls(hit, ray)) {
            args->valid[0] = 0;
            return;
        }
        if (traversal.firstHit())
            traversal.record({ray.tfar, hit.instID[0], hit.geomID, hit.primID, hit.u, hit.v,
                              {hit.Ng_x, hit.Ng_y, hit.Ng_z}});
    }

    RTCIntersectContext m_embree;  // first member: Embree's callbacks receive its address
    const AccelerationStructure* m_top;
    const TraceRay* m_ray;
    const CustomIntersector* m_intersector;
    // Left uninitialised: every trace constructs a traversal, and both are written before they
    // are read.
    CustomPrimitiveHit m_lastCustomHit;
    RawHit m_recorded;
    bool m_hasRecorded = false;
};
static_assert(std::is_standard_layout_v<Traversal>, "Embree's context pointer is the traversal's address");

// Fills Embree's ray in place: Embree reads it as soon as it is called (field_loads.h).
void setEmbreeRay(const AccelerationStructure& top, const TraceRay& ray, RTCRay& embree) {
    storeFour(&embree.org_x, ray.origin.x, ray.origin.y, ray.origin.z, ray.tmin);
    storeFour(&embree.dir_x, ray.direction.x, ray.direction.y, ray.direction.z, 0.0f);
    embree.tfar = ray.tmax;
    // Visibility masks select instances; a geometry structure traced directly has none to select.
    embree.mask = top.kind() == AccelKind::Instances ? ray.visibilityMask & 0xFFu : ~0u;
    embree.id = 0;
    embree.flags = 0;
}

// Sets every attribute register: those the primitive type does not use read as zero.
void setAttributes(TraceHit& hit, std::initializer_list<float> values) {
    unsigned index = 0;
    for (const float value : values)
        hit.attributes[index++] = std::bit_cast<unsigned>(value);
    std::fill(hit.attributes + index, std::end(hit.attributes), 0u);
}

// Writes every field of `hit` exactly once: a hit is described for every ray that hits, so it is
// not cleared first.
void describe(const Traversal& traversal, const TraceRay& ray, const RawHit& raw, TraceHit& hit) {
    const Instance* inst = traversal.instance(raw.instance);
    const GeometryInput& input = traversal.geometryStructure(raw.instance).geometries()[raw.geometry];
    // Embree traversed its own copies: the closest hit's read of the caller's triangle would wait.
    if (input.primitiveType == OPTIX_PRIMITIVE_TYPE_TRIANGLE && !(ray.rayFlags & OPTIX_RAY_FLAG_DISABLE_CLOSESTHIT))
        __builtin_prefetch(reinterpret_cast<const void*>(input.triangles + raw.primitive * input.triangleStride));
    hit.t = raw.t;
    hit.instanceIndex = instanceIndexOf(raw.instance);
    hit.instanceId = inst ? inst->id : 0;
    hit.instanceSbtOffset = inst ? inst->sbtOffset : 0;
    hit.buildInput = raw.geometry;
    hit.primitiveIndex = raw.primitive + input.primitiveIndexOffset;
    hit.primitiveType = input.primitiveType;
    hit.objectToWorld = inst ? inst->objectToWorld : kIdentity;
    hit.worldToObject = inst ? inst->worldToObject : kIdentity;
    hit.objectOrigin = transformPoint(hit.worldToObject, ray.origin);
    hit.objectDirection = transformVector(hit.worldToObject, ray.direction);
    switch (input.primitiveType) {
    case OPTIX_PRIMITIVE_TYPE_TRIANGLE:
        hit.barycentrics = {raw.u, raw.v};
        hit.curveParameter = 0.0f;
        setAttributes(hit, {raw.u, raw.v});
        hit.hitKind = traversal.frontFacing(raw.normal, hit.objectDirection, inst) ? OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE
                                                                                   : OPTIX_HIT_KIND_TRIANGLE_BACK_FACE;
        return;
    case OPTIX_PRIMITIVE_TYPE_CUSTOM: {
        const CustomPrimitiveHit& custom = traversal.lastCustomHit();
        hit.barycentrics = {0.0f, 0.0f};
        hit.curveParameter = 0.0f;
        hit.hitKind = custom.hitKind;
        // A copy of constant size: a few moves rather than a call to memmove.
        std::memcpy(hit.attributes, custom.attributes, sizeof(hit.attributes));
        return;
    }
    default:
        hit.barycentrics = {0.0f, 0.0f};
        hit.curveParameter = raw.u;
        hit.hitKind = 0;
        setAttributes(hit, {raw.u});
        return;
    }
}

// Embree refuses (and its checked builds abort on) rays with non-finite or huge components or
// a negative or NaN range; such a ray meets nothing here, as it would on a GPU.
bool traversable(const TraceRay& ray) {
    constexpr float kLargest = 1.8e38f;
    auto finite = [](float3 v) {
        return std::fabs(v.x) <= kLargest && std::fabs(v.y) <= kLargest && std::fabs(v.z) <= kLargest;
    };
    return finite(ray.origin) && finite(ray.direction) && ray.tmin >= 0.0f && !std::isnan(ray.tmax);
}

// `v` times the identity matrix, as Embree's instance level computes it: every component sums
// products with ones and zeros, so a zero component comes out negative only when all three are
// negative, and a denormal one is flushed where the thread flushes them. A ray through a flattened
// instance is given to the child exactly as that instance would give it.
float3 timesIdentity(float3 v) {
    return {v.x + v.y * 0.0f + v.z * 0.0f, v.y + v.x * 0.0f + v.z * 0.0f, v.z + v.x * 0.0f + v.y * 0.0f};
}

}  // namespace

bool traceRay(const AccelerationStructure& structure, const TraceRay& ray, const CustomIntersector* intersector,
              TraceHit& hit) {
    // The caller has just written the ray; what is read of it later (its flags in the callbacks,
    // origin and direction for the hit) has reached the cache by then.
    TraceRay loaded = loadTraceRay(ray);
    if (!traversable(loaded))
        return false;
    if (const Instance* flattened = structure.flattenedInstance()) {
        // Without an Embree instance to test the mask, it is tested here as Embree tests an
        // instance's: on the low eight bits.
        if (!(loaded.visibilityMask & flattened->mask & 0xFFu))
            return false;
        loaded.origin = timesIdentity(loaded.origin);
        loaded.direction = timesIdentity(loaded.direction);
    }
    Traversal traversal(structure, ray, intersector);
    if (traversal.firstHit()) {
        RTCRay occlusion;
        setEmbreeRay(structure, loaded, occlusion);
        rtcOccluded1(structure.traceScene(), traversal.context(), &occlusion);
        if (!traversal.hasRecorded())
            return false;
        describe(traversal, ray, traversal.recorded(), hit);
        return true;
    }
    RTCRayHit rayhit;
    setEmbreeRay(structure, loaded, rayhit.ray);
    rayhit.hit = {};
    rayhit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rayhit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(structure.traceScene(), traversal.context(), &rayhit);
    if (rayhit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return false;
    const RTCHit& found = rayhit.hit;
    describe(traversal, ray,
             {rayhit.ray.tfar, found.instID[0], found.geomID, found.primID, found.u, found.v,
              {found.Ng_x, found.Ng_y, found.Ng_z}},
             hit);
    return true;
}

void intersectCustomPrimitive(const RTCIntersectFunctionNArguments* args) {
    if (!args->valid[0])
        return;
    Traversal& traversal = Traversal::of(args->context);
    RTCRayHit& rayhit = *reinterpret_cast<RTCRayHit*>(args->rayhit);
    const auto& input = *static_cast<const GeometryInput*>(args->geometryUserPtr);
    const unsigned instance = args->context->instID[0];
    CustomPrimitiveHit hit;
    if (!traversal.intersectCustom(input, instance, args->geomID, args->primID, rayhit.ray, hit))
        return;
    rayhit.ray.tfar = hit.t;
    rayhit.hit.Ng_x = rayhit.hit.Ng_y = rayhit.hit.Ng_z = 0.0f;
    rayhit.hit.u = rayhit.hit.v = 0.0f;
    rayhit.hit.primID = args->primID;
    rayhit.hit.geomID = args->geomID;
    rayhit.hit.instID[0] = instance;
    traversal.setLastCustomHit(hit);
}

void occludedCustomPrimitive(const RTCOccludedFunctionNArguments* args) {
    if (!args->valid[0])
        return;
    Traversal& traversal = Traversal::of(args->context);
    RTCRay& ray = *reinterpret_cast<RTCRay*>(args->ray);
    const auto& input = *static_cast<const GeometryInput*>(args->geometryUserPtr);
    const unsigned instance = args->context->instID[0];
    CustomPrimitiveHit hit;
    if (!traversal.intersectCustom(input, instance, args->geomID, args->primID, ray, hit))
        return;
    traversal.setLastCustomHit(hit);
    traversal.record({hit.t, instance, args->geomID, args->primID, 0.0f, 0.0f, {}});
    ray.tfar = -std::numeric_limits<float>::infinity();  // occluded: the trace stops here
}

}  // namespace qr7cpu::optix
