/*
 * Replays logged rays through an Embree scene and counts the rays that hit. Spheres become user
 * geometry whose callbacks read the caller's arrays through a SphereSet, while triangles are
 * copied into buffers Embree owns. Both kinds pass through attach, which places them directly in
 * the top scene or under an identity instance. Geometry is added first, then commit builds the
 * scene, and trace runs traceOne over the log in parallel and sums the results.
 */
#include "embree_replay.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qr7bench {
namespace {

constexpr unsigned kTerminateOnFirstHit = 1u << 2;  // OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT
// The capacity reserved for m_spheres, so it also limits the number of addSpheres calls.
constexpr size_t kMaxSphereSets = 16;

struct Vec3 {
    float x, y, z;
};

Vec3 centreOf(const SphereSet& spheres, unsigned primitive) {
    const float* c = spheres.centres + 3 * size_t(primitive);
    return {c[0], c[1], c[2]};
}

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The box is centre plus and minus radius on each axis; the two zeros fill the alignment members
// of RTCBounds.
void sphereBounds(const RTCBoundsFunctionArguments* args) {
    const auto& spheres = *static_cast<const SphereSet*>(args->geometryUserPtr);
    const Vec3 c = centreOf(spheres, args->primID);
    const float r = spheres.radii[args->primID];
    *args->bounds_o = {c.x - r, c.y - r, c.z - r, 0.0f, c.x + r, c.y + r, c.z + r, 0.0f};
}

// The entry distance (the exit for a ray that starts inside) within [tnear, tfar], with the
// discriminant from the closest approach, as the library's sphere program computes it.
bool hitSphere(const SphereSet& spheres, unsigned primitive, const RTCRay& ray, float& t) {
    const Vec3 c = centreOf(spheres, primitive);
    const float r = spheres.radii[primitive];
    // Working relative to the centre: with f = (0, 0, -5), d = (0, 0, 2) and r = 1, a is 4, halfB
    // 10 and s 2.5, so closest is the centre itself and the discriminant is 4.
    const Vec3 f{ray.org_x - c.x, ray.org_y - c.y, ray.org_z - c.z}, d{ray.dir_x, ray.dir_y, ray.dir_z};
    const float a = dot(d, d);
    const float halfB = -dot(f, d);
    const float s = halfB / a;
    const Vec3 closest{f.x + d.x * s, f.y + d.y * s, f.z + d.z * s};
    const float discriminant = a * (r * r - dot(closest, closest));
    // Written as a negation so that a NaN, as from a zero direction, also counts as a miss.
    if (!(discriminant >= 0.0f))
        return false;
    // Giving the root halfB's sign makes the two terms add, never cancel. The other solution
    // follows from the product of the roots: in the example q = 12, t0 = 24 / 12 = 2 and t1 = 12 /
    // 4 = 3.
    const float q = halfB + std::copysign(std::sqrt(discriminant), halfB);
    const float t0 = (dot(f, f) - r * r) / q, t1 = q / a;
    // Which of the two is nearer depends on the sign of halfB, hence the sorting.
    const float near = std::fmin(t0, t1), far = std::fmax(t0, t1);
    t = near >= ray.tnear ? near : far;
    return t >= ray.tnear && t <= ray.tfar;
}

void intersectSphere(const RTCIntersectFunctionNArguments* args) {
    // Rays are traced one at a time, so there is a single valid entry and the packet pointer can
    // be read as a plain RTCRayHit.
    if (!args->valid[0])
        return;
    auto& rayhit = *reinterpret_cast<RTCRayHit*>(args->rayhit);
    const auto& spheres = *static_cast<const SphereSet*>(args->geometryUserPtr);
    float t;
    if (!hitSphere(spheres, args->primID, rayhit.ray, t))
        return;
    const Vec3 c = centreOf(spheres, args->primID);
    // Shortening the ray makes hitSphere reject later candidates that lie farther away, which
    // leaves the closest hit at the end.
    rayhit.ray.tfar = t;
    // Hit point minus centre: the normal is left unnormalized, with the radius as its length.
    rayhit.hit.Ng_x = rayhit.ray.org_x + rayhit.ray.dir_x * t - c.x;
    rayhit.hit.Ng_y = rayhit.ray.org_y + rayhit.ray.dir_y * t - c.y;
    rayhit.hit.Ng_z = rayhit.ray.org_z + rayhit.ray.dir_z * t - c.z;
    rayhit.hit.u = rayhit.hit.v = 0.0f;
    rayhit.hit.primID = args->primID;
    rayhit.hit.geomID = args->geomID;
    rayhit.hit.instID[0] = args->context->instID[0];
}

void occludedSphere(const RTCOccludedFunctionNArguments* args) {
    if (!args->valid[0])
        return;
    auto& ray = *reinterpret_cast<RTCRay*>(args->ray);
    float t;
    // Embree marks an occluded ray by a tfar of minus infinity, which traceOne tests for.
    if (hitSphere(*static_cast<const SphereSet*>(args->geometryUserPtr), args->primID, ray, t))
        ray.tfar = -std::numeric_limits<float>::infinity();
}

// Fills Embree's ray in place, origin and tnear, direction and time each with one 16-byte store:
// Embree loads them as vectors as soon as it is called, and a load that spans several stores
// waits for them to reach the cache (the OptiX layer writes its rays so too).
void setEmbreeRay(const LoggedRay& logged, RTCRay& ray) {
    _mm_storeu_ps(&ray.org_x, _mm_setr_ps(logged.origin[0], logged.origin[1], logged.origin[2], logged.tmin));
    _mm_storeu_ps(&ray.dir_x, _mm_setr_ps(logged.direction[0], logged.direction[1], logged.direction[2], 0.0f));
    ray.tfar = logged.tmax;
    ray.mask = ~0u;
    ray.id = 0;
    ray.flags = 0;
}

bool traceOne(RTCScene scene, const LoggedRay& logged) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    // Of the logged flags only this one has an effect here.
    if (logged.rayFlags & kTerminateOnFirstHit) {
        RTCRay ray;
        setEmbreeRay(logged, ray);
        rtcOccluded1(scene, &context, &ray);
        return ray.tfar < 0.0f;
    }
    RTCRayHit rayhit;
    setEmbreeRay(logged, rayhit.ray);
    // Embree leaves the hit untouched on a miss, so the id must be invalid beforehand for the
    // final comparison to work.
    rayhit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rayhit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rayhit);
    return rayhit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

RTCScene newScene(RTCDevice device) {
    const RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);  // as the library's builds
    return scene;
}

}  // namespace

EmbreeReplay::EmbreeReplay(Layout layout)
    : m_layout(layout), m_device(rtcNewDevice(nullptr)), m_scene(newScene(m_device)) {
    m_spheres.reserve(kMaxSphereSets);
}

EmbreeReplay::~EmbreeReplay() {
    rtcReleaseScene(m_scene);
    rtcReleaseDevice(m_device);
}

void EmbreeReplay::addSpheres(const float* centres, const float* radii, size_t count) {
    // Growing past the reserved capacity would move the elements and leave earlier geometries with
    // dangling user data pointers.
    if (m_spheres.size() == kMaxSphereSets) {
        std::fprintf(stderr, "embree replay: more than %zu sphere sets\n", kMaxSphereSets);
        std::exit(1);
    }
    m_spheres.push_back({centres, radii});
    const RTCGeometry geometry = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, unsigned(count));
    rtcSetGeometryUserData(geometry, &m_spheres.back());
    rtcSetGeometryBoundsFunction(geometry, sphereBounds, nullptr);
    rtcSetGeometryIntersectFunction(geometry, intersectSphere);
    rtcSetGeometryOccludedFunction(geometry, occludedSphere);
    attach(geometry);
}

void EmbreeReplay::addTriangles(const float* vertices, size_t vertexCount, const unsigned* indices,
                                size_t triangleCount) {
    const RTCGeometry geometry = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates these buffers, so the caller's arrays are no longer needed once this method
    // returns.
    void* vertexCopy = rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                               3 * sizeof(float), vertexCount);
    void* indexCopy = rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                              3 * sizeof(unsigned), triangleCount);
    std::memcpy(vertexCopy, vertices, vertexCount * 3 * sizeof(float));
    std::memcpy(indexCopy, indices, triangleCount * 3 * sizeof(unsigned));
    attach(geometry);
}

void EmbreeReplay::attach(RTCGeometry geometry) {
    // A geometry's settings take effect on its commit, which must come before the commit of the
    // scene holding it.
    rtcCommitGeometry(geometry);
    if (m_layout == Layout::Flat) {
        rtcAttachGeometry(m_scene, geometry);
        // The scene keeps its own reference, so the local one is dropped.
        rtcReleaseGeometry(geometry);
        return;
    }
    const RTCScene child = newScene(m_device);
    rtcAttachGeometry(child, geometry);
    rtcReleaseGeometry(geometry);
    // The child must be built before the top scene that instances it is committed.
    rtcCommitScene(child);
    const RTCGeometry instance = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(instance, child);
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    rtcSetGeometryTransform(instance, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, identity);
    rtcCommitGeometry(instance);
    rtcAttachGeometry(m_scene, instance);
    rtcReleaseGeometry(instance);
    rtcReleaseScene(child);  // the instance holds it
}

void EmbreeReplay::commit() { rtcCommitScene(m_scene); }

size_t EmbreeReplay::trace(const RayLog& log, int threads) const {
    // Limits the parallel work to the requested number of threads.
    tbb::task_arena arena(threads);
    return arena.execute([&] {
        return tbb::parallel_reduce(
            tbb::blocked_range<size_t>(0, log.size(), 64), size_t(0),
            [&](const tbb::blocked_range<size_t>& slots, size_t hits) {
                // Adds onto the count passed in, because TBB may hand one running total through
                // several ranges.
                for (size_t slot = slots.begin(); slot != slots.end(); ++slot)
                    for (const LoggedRay& ray : log[slot])
                        hits += traceOne(m_scene, ray);
                return hits;
            },
            [](size_t a, size_t b) { return a + b; });
    });
}

}  // namespace qr7bench
