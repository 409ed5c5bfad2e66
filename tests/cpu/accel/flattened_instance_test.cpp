// An instance structure of one identity instance is traced as its child geometry structure,
// without Embree's instance level. Everything a trace reports (hit or miss, t, attributes, ids,
// the SBT offset and build input, hit kinds, the object-space ray and the transforms) and every
// custom-primitive candidate must be bit for bit what the general instance path gives; the
// general path is the one built with QUILLRAY_CPU_FLATTEN_SINGLE_INSTANCE=0.
#include "accel_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qr7test {
namespace {

// Builds one instance record twice, once with the switch unset and once with it set to 0, and
// compares what the two structures report. compareEveryTrace sends the rays of probeRays through
// both halves of a BothPaths, with a RecordingIntersector on either side, and hands the results to
// expectSameHit and expectSameCandidates. The later tests check when flattening is chosen and that
// it holds up when a child is rebuilt or freed, compacted or relocated. The switch is environment
// state of the whole process, so it must be set before a build and removed right after it.
constexpr const char* kSwitch = "QUILLRAY_CPU_FLATTEN_SINGLE_INSTANCE";

// Flattening is asked for by removing the variable, so a value inherited from the shell cannot
// decide the build. The variable is left unset on return whichever way was asked. The instance
// records are freed on return as well, while the output buffer lives on in the returned Built,
// which must outlast the traces through its handle.
Built buildInstances(const Context& context, const std::vector<OptixInstance>& records, bool flatten) {
    if (flatten)
        unsetenv(kSwitch);
    else
        setenv(kSwitch, "0", 1);
    InstanceInput instances(records);
    Built built = build(context, instances.input, OPTIX_BUILD_FLAG_NONE);
    unsetenv(kSwitch);
    // A failed build is recorded with EXPECT because the ASSERT macros need a function returning
    // void; the caller still gets the Built with its error result.
    EXPECT_EQ(built.result, OPTIX_SUCCESS) << context.log();
    return built;
}

// A handle that resolves to no structure also counts as not flattened.
bool isFlattened(OptixTraversableHandle handle) {
    const ResolvedAccel resolved = resolveTraversable(handle);
    return resolved.structure && resolved.structure->flattenedInstance();
}

// One instance structure of the record built both ways.
struct BothPaths {
    // Both builds name the same child handle, so a difference between their traces can only come
    // from the way the instance is handled.
    BothPaths(const Context& context, const OptixInstance& record)
        : flat(buildInstances(context, {record}, true)), general(buildInstances(context, {record}, false)) {}
    Built flat;
    Built general;
};

// Each custom-primitive candidate as the intersector saw it, in order.
struct Candidate {
    // All members are made of four-byte values, 37 of them or 148 bytes, so there is no padding
    // and the whole struct can be compared with memcmp. A new member must keep it that way, or
    // indeterminate padding bytes would enter the comparison.
    float3 objectOrigin, objectDirection;
    float tmin, tmax;
    unsigned primitiveIndex, buildInput, instanceIndex, instanceId, sbtOffset;
    float objectToWorld[12], worldToObject[12];
};

// Stands between the traversal and the real intersector: it notes the candidate, then forwards the
// call. The answer is the inner one's, so recording does not alter which primitive is hit.
struct RecordingIntersector {
    explicit RecordingIntersector(const CustomIntersector* inner) : inner(inner) {}
    static bool intersect(void* self, const CustomPrimitiveCandidate& candidate, CustomPrimitiveHit& hit) {
        auto& recorder = *static_cast<RecordingIntersector*>(self);
        // The id and SBT offset start as ~0u and the matrices as zeros, so a candidate offered
        // without an instance differs from one offered with the records used here.
        Candidate seen{candidate.objectOrigin, candidate.objectDirection, candidate.tmin, candidate.tmax,
                       candidate.primitiveIndex, candidate.buildInput, candidate.instanceIndex, ~0u, ~0u, {}, {}};
        if (candidate.instance) {
            // The instance's values are copied rather than its pointer, since the two structures
            // have separate instances and the comparison runs after both traces are done.
            seen.instanceId = candidate.instance->id;
            seen.sbtOffset = candidate.instance->sbtOffset;
            std::memcpy(seen.objectToWorld, candidate.instance->objectToWorld, sizeof(seen.objectToWorld));
            std::memcpy(seen.worldToObject, candidate.instance->worldToObject, sizeof(seen.worldToObject));
        }
        recorder.seen.push_back(seen);
        // The inner intersector gets its own data pointer, not the recorder that arrived as
        // `self`.
        return recorder.inner->intersect(recorder.inner->data, candidate, hit);
    }
    // The hook carries the address of this recorder, so the recorder must stay in place and alive
    // while a trace uses the hook.
    CustomIntersector hook() { return {intersect, this}; }

    const CustomIntersector* inner;
    std::vector<Candidate> seen;
};

struct Ray {
    float3 origin;
    float3 direction;
};

// Comparing bytes is stricter than == in one way and looser in another: 0.0f and -0.0f differ,
// while two NaNs with the same bits agree. T must have no padding.
template <class T>
void expectSameBits(const T& a, const T& b, const std::string& what) {
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(T)), 0) << what;
}

// An ASSERT failure here leaves only this helper, and the calling test goes on. Two misses count
// as equal, so a caller that expects a hit has to check for it separately.
void expectSameHit(const Trace& flat, const Trace& general, const std::string& what) {
    ASSERT_EQ(flat.hit, general.hit) << what;
    // After a miss the details describe no hit, so they are not compared.
    if (!flat.hit)
        return;
    const TraceHit& a = flat.details;
    const TraceHit& b = general.details;
    expectSameBits(a.t, b.t, what + ": t");
    EXPECT_EQ(a.instanceIndex, b.instanceIndex) << what;
    EXPECT_EQ(a.instanceId, b.instanceId) << what;
    EXPECT_EQ(a.instanceSbtOffset, b.instanceSbtOffset) << what;
    EXPECT_EQ(a.buildInput, b.buildInput) << what;
    EXPECT_EQ(a.primitiveIndex, b.primitiveIndex) << what;
    EXPECT_EQ(a.primitiveType, b.primitiveType) << what;
    EXPECT_EQ(a.hitKind, b.hitKind) << what;
    expectSameBits(a.attributes, b.attributes, what + ": attributes");
    expectSameBits(a.barycentrics, b.barycentrics, what + ": barycentrics");
    expectSameBits(a.curveParameter, b.curveParameter, what + ": curve parameter");
    expectSameBits(a.objectOrigin, b.objectOrigin, what + ": object origin");
    expectSameBits(a.objectDirection, b.objectDirection, what + ": object direction");
    EXPECT_EQ(std::memcmp(a.objectToWorld, b.objectToWorld, 12 * sizeof(float)), 0) << what;
    EXPECT_EQ(std::memcmp(a.worldToObject, b.worldToObject, 12 * sizeof(float)), 0) << what;
}

void expectSameCandidates(const std::vector<Candidate>& flat, const std::vector<Candidate>& general,
                          const std::string& what) {
    // The sizes must agree before the loop, which indexes both vectors by the length of the first.
    // Order counts too: the same candidates in another sequence fail.
    ASSERT_EQ(flat.size(), general.size()) << what;
    for (size_t i = 0; i < flat.size(); ++i)
        expectSameBits(flat[i], general[i], what + ": candidate " + std::to_string(i));
}

// Rays through and past a geometry around the origin, within [-1, 1]^3: straight down, up and
// sideways, with negative zeros in the direction, oblique, grazing, starting inside, and the
// rays no traversal takes (non-finite components).
std::vector<Ray> probeRays() {
    // The grid gives 7 x 4 positions with 6 rays at each, 168 in all, and the 12 single rays below
    // bring the total to 180.
    const float nan = std::nanf(""), inf = INFINITY;
    std::vector<Ray> rays;
    for (float x : {-1.5f, -0.75f, -0.25f, 0.0f, 0.3f, 0.5f, 0.99f})
        for (float y : {-0.6f, 0.0f, 0.25f, 0.7f}) {
            rays.push_back({{x, y, 5}, {0, 0, -1}});
            // Same line as the ray above, with only the signs of the zeros changed. In a matrix
            // product a -0 summed with a +0 becomes +0, so skipping the identity transform could
            // leave a sign that the general path loses.
            rays.push_back({{x, y, 5}, {-0.0f, -0.0f, -1}});
            // The direction has length 2, so t is not a distance: from z = -5 the plane z = 0 is
            // reached at t = 2.5. A path that normalised the direction would report 5.
            rays.push_back({{x, y, -5}, {0, 0, 2}});
            rays.push_back({{x, y, 0.05f}, {0.1f, -0.2f, -1}});
            rays.push_back({{-5, x, y}, {1, -0.0f, 0}});
            rays.push_back({{x, 5, y}, {0.0f, -1, -0.0f}});
        }
    rays.push_back({{-3, -3, 3}, {1, 1, -1}});
    rays.push_back({{0.2f, 0.1f, 0}, {1, 0, 0}});  // in the plane of the square
    rays.push_back({{0.2f, 0.1f, 0.0f}, {0, 0, 1}});
    rays.push_back({{-0.0f, -0.0f, 4}, {-0.0f, 0, -1}});
    // A -0 direction component stays -0 in a row-times-vector product only if the other products
    // are -0 as well. For (-0, -0.1, -1) in the next ray the first row gives -0 + -0 + -0 = -0,
    // but for (-0, 0, -1) it gives +0. An origin also has the +0 translation added, which makes it
    // +0 in both cases.
    rays.push_back({{-0.0f, -0.3f, -5}, {0, 0, 1}});  // zeros among negative components
    rays.push_back({{0.1f, 0.2f, 5}, {-0.0f, -0.1f, -1}});
    rays.push_back({{-0.0f, -0.0f, -5}, {-0.0f, -0.0f, 1}});
    rays.push_back({{1e-40f, -1e-40f, 5}, {-1e-41f, 1e-41f, -1}});  // denormals
    rays.push_back({{nan, 0, 5}, {0, 0, -1}});
    rays.push_back({{0, 0, inf}, {0, 0, -1}});
    // Infinity times a zero matrix entry is NaN, so a transform can spread one bad component to
    // the others. Both paths have to report the same result regardless.
    rays.push_back({{0, 0, 5}, {0, 0, -inf}});
    rays.push_back({{0, 0, 5}, {inf, 0, -1}});
    return rays;
}

constexpr unsigned kRayFlags[] = {
    0,
    OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES,
    OPTIX_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES,
    OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT,
    OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT | OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES,
    OPTIX_RAY_FLAG_DISABLE_ANYHIT | OPTIX_RAY_FLAG_DISABLE_CLOSESTHIT,
};
// Bits 0 and 2 are set. Of the ray masks below, 0xFF, 0x04, 0x01 and 0xFFFFFFFF share a bit with
// it; 0x02 and 0x0 do not. 0x100 and 0x1FA have bit 8 set but no bit in common with 0x05, so they
// must miss as well.
constexpr unsigned kInstanceMask = 0x05;
constexpr unsigned kRayMasks[] = {0xFF, 0x04, 0x01, 0x02, 0x0, 0x100, 0x1FA, 0xFFFFFFFF};
// These flags change how facing and the ray's culling flags act on triangles. They do not prevent
// flattening, so the flattened path has to apply them itself.
constexpr unsigned kInstanceFlags[] = {
    OPTIX_INSTANCE_FLAG_NONE,
    OPTIX_INSTANCE_FLAG_FLIP_TRIANGLE_FACING,
    OPTIX_INSTANCE_FLAG_DISABLE_TRIANGLE_FACE_CULLING,
    OPTIX_INSTANCE_FLAG_FLIP_TRIANGLE_FACING | OPTIX_INSTANCE_FLAG_DISABLE_TRIANGLE_FACE_CULLING,
};

// Traces every probe ray with every ray flag and mask through both paths of an identity instance
// of `child` with each instance flag; returns how many traces hit (so a case that never hits
// shows).
unsigned compareEveryTrace(const Context& context, OptixTraversableHandle child, const CustomIntersector* inner,
                           const char* name) {
    // With 4 instance flags, 180 rays, 6 ray flags and 8 masks, one call compares 34560 pairs of
    // traces.
    unsigned hits = 0;
    const std::vector<Ray> rays = probeRays();
    for (const unsigned instanceFlags : kInstanceFlags) {
        // Id 77 and SBT offset 3 differ from each other and from zero, so a field that is swapped
        // or left at its default shows up.
        const BothPaths paths(context, instance(child, 77, 3, kIdentity, kInstanceMask, instanceFlags));
        // Without these two checks the comparison could pass by tracing the same path twice.
        EXPECT_TRUE(isFlattened(paths.flat.handle)) << name;
        EXPECT_FALSE(isFlattened(paths.general.handle)) << name;
        for (size_t r = 0; r < rays.size(); ++r)
            for (const unsigned rayFlags : kRayFlags)
                for (const unsigned mask : kRayMasks) {
                    const std::string what = std::string(name) + ", instance flags " + std::to_string(instanceFlags) +
                                             ", ray " + std::to_string(r) + ", ray flags " +
                                             std::to_string(rayFlags) + ", mask " + std::to_string(mask);
                    // Fresh recorders for each pair keep the recorded candidates to a single ray.
                    RecordingIntersector flatRecorder(inner), generalRecorder(inner);
                    const CustomIntersector flatHook = flatRecorder.hook(), generalHook = generalRecorder.hook();
                    const Ray& ray = rays[r];
                    const Trace flat = trace(paths.flat.handle, ray.origin, ray.direction, rayFlags, mask,
                                             inner ? &flatHook : nullptr);
                    const Trace general = trace(paths.general.handle, ray.origin, ray.direction, rayFlags, mask,
                                                inner ? &generalHook : nullptr);
                    expectSameHit(flat, general, what);
                    expectSameCandidates(flatRecorder.seen, generalRecorder.seen, what);
                    // Counting the flat side is enough, since expectSameHit already reports a
                    // disagreement about hit or miss.
                    hits += flat.hit;
                }
    }
    return hits;
}

TEST(FlattenedInstance, TrianglesAnswerAsThroughTheInstance) {
    Context context;
    TriangleInput square({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    // The two triangles are then reported as primitives 4 and 5, so a path that dropped the offset
    // would show.
    square.input.triangleArray.primitiveIndexOffset = 4;
    const Built gas = build(context, square.input);
    ASSERT_EQ(gas.result, OPTIX_SUCCESS) << context.log();
    // Two paths that both miss would agree on everything, so at least one hit is required for the
    // comparison to mean something.
    EXPECT_GT(compareEveryTrace(context, gas.handle, nullptr, "triangles"), 0u);
}

TEST(FlattenedInstance, CurvesAnswerAsThroughTheInstance) {
    Context context;
    // The second segment joins points 1 and 2 and runs along z, so vertical rays travel parallel
    // to its axis. The radii differ, which makes both segments cones rather than cylinders.
    CurveInput linear(OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR, {{-1, 0, 0}, {0.5f, 0.25f, 0}, {0.5f, 0.25f, 0.5f}},
                      {0.2f, 0.3f, 0.1f}, {0, 1});
    const Built linearGas = build(context, linear.input);
    ASSERT_EQ(linearGas.result, OPTIX_SUCCESS) << context.log();
    EXPECT_GT(compareEveryTrace(context, linearGas.handle, nullptr, "linear curves"), 0u);

    CurveInput cubic(OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE, {{-1, 0, 0}, {0, 0.5f, 0}, {0.5f, 0, 0}, {1, 0, 0}},
                     {0.3f, 0.3f, 0.3f, 0.3f}, {0});
    const Built cubicGas = build(context, cubic.input);
    ASSERT_EQ(cubicGas.result, OPTIX_SUCCESS) << context.log();
    EXPECT_GT(compareEveryTrace(context, cubicGas.handle, nullptr, "cubic curves"), 0u);
}

TEST(FlattenedInstance, CustomPrimitivesSeeTheSameCandidates) {
    Context context;
    // The boxes overlap so that one ray can meet several. The vertical ray at x = 0.3, y = 0.25
    // crosses the second and the third, which makes the order of candidates and the tmax offered
    // with each part of the comparison.
    CustomInput boxes({{-1, -1, -0.5f, 0, 0, 0.5f}, {0, 0, -1, 1, 0.8f, 0}, {-0.5f, -0.5f, -0.25f, 0.5f, 0.5f, 0.25f}});
    const Built gas = build(context, boxes.input);
    ASSERT_EQ(gas.result, OPTIX_SUCCESS) << context.log();
    EXPECT_GT(compareEveryTrace(context, gas.handle, boxes.intersector(), "custom primitives"), 0u);
}

// Only one instance of a geometry structure under the exact identity is flattened; the others
// keep the general path and are not changed by the switch.
TEST(FlattenedInstance, OnlyOneIdentityInstanceOfAGeometryStructureIsFlattened) {
    Context context;
    TriangleInput square({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    const Built gas = build(context, square.input);
    ASSERT_EQ(gas.result, OPTIX_SUCCESS);
    // The translation of 1e-30 rules out a test with a tolerance, and the -0.0f rules out a
    // comparison with ==, which would take it for zero.
    const struct {
        const char* name;
        std::vector<OptixInstance> records;
        bool flattened;
    } cases[] = {
        {"one identity instance", {instance(gas.handle, 1, 0, kIdentity)}, true},
        {"translated", {instance(gas.handle, 1, 0, {1, 0, 0, 1e-30f, 0, 1, 0, 0, 0, 0, 1, 0})}, false},
        {"a negative zero", {instance(gas.handle, 1, 0, {1, -0.0f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0})}, false},
        {"two instances", {instance(gas.handle, 1, 0, kIdentity), instance(gas.handle, 2, 0, kIdentity)}, false},
        {"an instance of nothing", {instance(0, 1, 0, kIdentity)}, false},
    };
    for (const auto& c : cases) {
        const Built top = buildInstances(context, c.records, true);
        EXPECT_EQ(isFlattened(top.handle), c.flattened) << c.name;
        // The ray at (0.5, 0.25) meets the square under each of these transforms, so only the
        // record without a child misses.
        EXPECT_EQ(trace(top.handle, {0.5f, 0.25f, 5}, {0, 0, -1}).hit, c.records[0].traversableHandle != 0) << c.name;
    }
    for (const char* value : {"1", "yes", ""}) {
        // The build is done here directly because buildInstances would remove or overwrite the
        // value under test.
        setenv(kSwitch, value, 1);
        InstanceInput one({instance(gas.handle, 1, 0, kIdentity)});
        const Built top = build(context, one.input, OPTIX_BUILD_FLAG_NONE);
        unsetenv(kSwitch);
        EXPECT_TRUE(isFlattened(top.handle)) << "only 0 turns flattening off, not \"" << value << "\"";
    }
}

// Builds `input` into the buffer of `built` again, as a caller rebuilding a structure in place.
void rebuildInPlace(const Context& context, const OptixBuildInput& input, Built& built) {
    // The build flags equal the default of build(), and the buffers keep the sizes computed for
    // the first input. The new input must therefore need no more space; here both are one
    // triangle.
    OptixAccelBuildOptions options{};
    options.buildFlags = 6;
    options.operation = OPTIX_BUILD_OPERATION_BUILD;
    DeviceBuffer temp(built.sizes.tempSizeInBytes);
    ASSERT_EQ(optix().optixAccelBuild(context.handle(), nullptr, &options, &input, 1, temp.address(), temp.bytes(),
                                      built.output.address(), built.output.bytes(), &built.handle, nullptr, 0),
              OPTIX_SUCCESS)
        << context.log();
}

// An instance structure holds the children it was built over: rebuilding a child's buffer with
// other geometry or freeing it changes nothing the instance structure traces, flattened or not.
TEST(FlattenedInstance, TheChildAtBuildTimeIsTracedAfterItsBufferIsRebuiltOrFreed) {
    // One triangle spans x from -1 to 1, the other from 9 to 11, so a ray at x = 0 or x = 10 tells
    // which geometry is being traced.
    Context context;
    TriangleInput here({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{0, 1, 2}});
    TriangleInput elsewhere({{9, -1, 0}, {11, -1, 0}, {10, 1, 0}}, {{0, 1, 2}});
    Built gas = build(context, here.input);
    ASSERT_EQ(gas.result, OPTIX_SUCCESS);
    const BothPaths paths(context, instance(gas.handle, 5, 1, kIdentity));
    rebuildInPlace(context, elsewhere.input, gas);
    // Shows that the rebuild took effect; otherwise the checks on the instance structures below
    // would prove nothing.
    EXPECT_TRUE(trace(gas.handle, {10, 0, 5}, {0, 0, -1}).hit) << "the child's buffer holds the new geometry";
    for (const Built* top : {&paths.flat, &paths.general}) {
        EXPECT_TRUE(trace(top->handle, {0, 0, 5}, {0, 0, -1}).hit);
        EXPECT_FALSE(trace(top->handle, {10, 0, 5}, {0, 0, -1}).hit);
    }
    gas.output.release();
    expectSameHit(trace(paths.flat.handle, {0, 0, 5}, {0, 0, -1}), trace(paths.general.handle, {0, 0, 5}, {0, 0, -1}),
                  "after the child's buffer is freed");
    // The comparison above would also accept two misses, so the hit is demanded here.
    EXPECT_TRUE(trace(paths.flat.handle, {0, 0, 5}, {0, 0, -1}).hit);
}

// `copy` must already hold the bytes of the source structure and outlive the use of the returned
// handle. `children` are the new handles in instance order; a geometry structure has none and
// passes an empty list. On failure the errors are recorded and the result may be 0.
OptixTraversableHandle relocate(const Context& target, OptixTraversableHandle handle, const DeviceBuffer& copy,
                                const std::vector<OptixTraversableHandle>& children) {
    OptixAccelRelocationInfo info{};
    EXPECT_EQ(optix().optixAccelGetRelocationInfo(target.handle(), handle, &info), OPTIX_SUCCESS);
    const DeviceBuffer handles(children);
    OptixTraversableHandle relocated = 0;
    EXPECT_EQ(optix().optixAccelRelocate(target.handle(), nullptr, &info, handles.address(), children.size(),
                                         copy.address(), copy.bytes(), &relocated),
              OPTIX_SUCCESS)
        << target.log();
    return relocated;
}

// A compacted copy is the same structure; a relocated instance structure is built again over
// the new child handles and decides again.
TEST(FlattenedInstance, CompactionKeepsItAndRelocationDecidesAgainOverTheNewChildren) {
    // This test needs two devices.
    Context primary(0), secondary(1);
    TriangleInput triangle({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // DeviceBuffer allocates on the current device, so device 0 is made current before anything is
    // built for the primary context.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    const Built gas = build(primary, triangle.input);
    ASSERT_EQ(gas.result, OPTIX_SUCCESS);
    const Built top = buildInstances(primary, {instance(gas.handle, 8, 2, kIdentity, 0x3)}, true);
    ASSERT_TRUE(isFlattened(top.handle));

    DeviceBuffer compacted(top.compactedSize);
    OptixTraversableHandle compactedHandle = 0;
    ASSERT_EQ(optix().optixAccelCompact(primary.handle(), nullptr, top.handle, compacted.address(), compacted.bytes(),
                                        &compactedHandle),
              OPTIX_SUCCESS);
    EXPECT_TRUE(isFlattened(compactedHandle));
    expectSameHit(trace(compactedHandle, {0, 0, 5}, {0, 0, -1}), trace(top.handle, {0, 0, 5}, {0, 0, -1}),
                  "compacted");

    // The geometry goes first, because relocating the instance structure needs the child's new
    // handle.
    const DeviceBuffer gasCopy = copyBuffer(secondary, gas.output);
    const OptixTraversableHandle relocatedGas = relocate(secondary, gas.handle, gasCopy, {});
    const DeviceBuffer topCopy = copyBuffer(secondary, top.output);
    const OptixTraversableHandle relocated = relocate(secondary, top.handle, topCopy, {relocatedGas});
    EXPECT_TRUE(isFlattened(relocated));
    // The record's mask is 0x3: ray mask 0x2 shares a bit with it and hits, while 0x4 below does
    // not. The mask, id and SBT offset thus come through the relocation.
    const Trace moved = trace(relocated, {0, 0, 5}, {0, 0, -1}, 0, 0x2);
    ASSERT_TRUE(moved.hit);
    EXPECT_EQ(moved.details.instanceId, 8u);
    EXPECT_EQ(moved.details.instanceSbtOffset, 2u);
    EXPECT_FALSE(trace(relocated, {0, 0, 5}, {0, 0, -1}, 0, 0x4).hit);

    // A second copy is taken because the first one backs the relocated structure. With child
    // handle 0 the same source becomes an instance of nothing, so it is no longer flattened.
    const DeviceBuffer emptyCopy = copyBuffer(secondary, top.output);
    const OptixTraversableHandle ofNothing = relocate(secondary, top.handle, emptyCopy, {0});
    EXPECT_FALSE(isFlattened(ofNothing));
    EXPECT_FALSE(trace(ofNothing, {0, 0, 5}, {0, 0, -1}).hit);
}

}  // namespace
}  // namespace qr7test
