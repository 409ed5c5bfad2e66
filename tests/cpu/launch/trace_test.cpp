// optixTrace in a launch: what the closest-hit and miss programs see for triangles, custom
// primitives and curves (distances, instances, SBT records, hit kinds, attributes, object space),
// payload in and out, masks, ray flags and the trace depth.
#include "launch_support.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <bit>

namespace qr7test {
namespace {

// Relative in the table test, where it is multiplied by the expected t (a hit at 5.0 may be off by
// 5e-4, a miss at 1e16 by 1e12), and absolute in the other tests.
constexpr float kTolerance = 1e-4f;
constexpr float kCurveTolerance = 2e-3f;  // Embree's curve intersection iterates to about this
// Four different values, so that swapped registers show: a closest hit turns them into 2, 3, 4, 5
// and a miss into 11, 12, 13, 14.
constexpr unsigned kPayloadIn[4] = {1, 2, 3, 4};

// The ray type goes into sbtOffset and so selects the hit record within an instance. The miss
// record is chosen by missIndex alone, so changing the ray type does not change which miss program
// runs.
TestRay rayWith(float3 origin, float3 direction, unsigned rayType = 0, unsigned flags = 0, unsigned mask = 0xFF,
                unsigned missIndex = 0) {
    TestRay ray = testRay(origin, direction);
    ray.sbtOffset = rayType;
    ray.rayFlags = flags;
    ray.visibilityMask = mask;
    ray.missIndex = missIndex;
    std::copy(std::begin(kPayloadIn), std::end(kPayloadIn), ray.payload);
    return ray;
}

// Rays aimed at each object of the scene and past all of them.
const float3 kAtTriangle{0.25f, 0.25f, 0.0f};
// The triangle lies at z = 5, so this start and the one at z = 0 are both 5 away from it but reach
// opposite faces.
const float3 kAboveTriangle{0.25f, 0.25f, 10.0f};
// The sphere has radius 1 and is centred at z = 0, so a ray going up from z = -5 enters it at t =
// 4.
const float3 kAtSphere{TestScene::kSphereX, 0.0f, -5.0f};
// A quarter of the way along the segment from y = 0 to y = 2. The expected t of 4.5 puts the
// curve's surface at z = -0.5 here.
const float3 kAtCurve{TestScene::kCurveX, 0.5f, -5.0f};
const float3 kPastEverything{50.0f, 50.0f, 0.0f};
const float3 kUp{0, 0, 1};
const float3 kDown{0, 0, -1};

// One ray and what its launch index must report. With kNoProgram only the program and the
// unchanged payload are compared, so the remaining fields of such a case are just zeros.
struct TraceCase {
    const char* name;
    TestRay ray;
    TestProgram program;
    unsigned recordTag;
    float t;
    // Also selects the tolerance for t (102 is the curve) and gives the expected instance index.
    // Must be 0 for misses.
    unsigned instanceId;
    unsigned hitKind;
};

constexpr unsigned kCull = OPTIX_RAY_FLAG_CULL_BACK_FACING_TRIANGLES;
constexpr unsigned kCullFront = OPTIX_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES;
constexpr unsigned kFirstHit = OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT;
constexpr unsigned kNoClosestHit = OPTIX_RAY_FLAG_DISABLE_CLOSESTHIT;
constexpr unsigned kFront = OPTIX_HIT_KIND_TRIANGLE_FRONT_FACE;
constexpr unsigned kBack = OPTIX_HIT_KIND_TRIANGLE_BACK_FACE;
constexpr unsigned kSphereKind = 7;  // what __intersection__sphere reports
// A miss program reads the ray's own tmax as its t, which the case with tmax = 4 confirms by
// expecting 4 instead.
constexpr float kMissT = 1e16f;

// Example: the sphere is instance 1 with sbtOffset 2, so ray type 1 runs record 3 with tag 11, and
// the instance id is 101. Distances count in lengths of the direction: the sphere 4 units away is
// at t = 2 for the direction (0, 0, 2). Disabling the closest-hit program does not disable the
// miss program, so an occlusion query runs nothing when it hits and the miss program when it does
// not.
const TraceCase kCases[] = {
    // Records: instance k has sbtOffset 2k, the ray type adds to it; each record's tag is 10k + ray type.
    {"triangle, radiance ray", rayWith(kAtTriangle, kUp), kClosestHitProgram, 0, 5.0f, 100, kBack},
    {"triangle, occlusion ray", rayWith(kAtTriangle, kUp, 1), kClosestHitProgram, 1, 5.0f, 100, kBack},
    {"triangle from above", rayWith(kAboveTriangle, kDown), kClosestHitProgram, 0, 5.0f, 100, kFront},
    {"sphere, radiance ray", rayWith(kAtSphere, kUp), kClosestHitProgram, 10, 4.0f, 101, kSphereKind},
    {"sphere, occlusion ray", rayWith(kAtSphere, kUp, 1), kClosestHitProgram, 11, 4.0f, 101, kSphereKind},
    {"sphere, unnormalised direction", rayWith(kAtSphere, {0, 0, 2}), kClosestHitProgram, 10, 2.0f, 101, kSphereKind},
    {"curve, radiance ray", rayWith(kAtCurve, kUp), kClosestHitProgram, 20, 4.5f, 102, 0},
    {"curve, occlusion ray", rayWith(kAtCurve, kUp, 1), kClosestHitProgram, 21, 4.5f, 102, 0},
    {"past everything: miss program", rayWith(kPastEverything, kUp), kMissProgram, kMissTag, kMissT, 0, 0},
    {"empty miss group runs nothing", rayWith(kPastEverything, kUp, 1, 0, 0xFF, 1), kNoProgram, 0, 0, 0, 0},
    {"tmax short of the triangle", [] { TestRay r = rayWith(kAtTriangle, kUp); r.tmax = 4.0f; return r; }(),
     kMissProgram, kMissTag, 4.0f, 0, 0},
    // Masks: instance k has mask 1 << k.
    {"sphere in the mask", rayWith(kAtSphere, kUp, 0, 0, 2), kClosestHitProgram, 10, 4.0f, 101, kSphereKind},
    {"sphere not in the mask", rayWith(kAtSphere, kUp, 0, 0, 1 | 4), kMissProgram, kMissTag, kMissT, 0, 0},
    {"triangle not in the mask", rayWith(kAtTriangle, kUp, 0, 0, 2), kMissProgram, kMissTag, kMissT, 0, 0},
    // Ray flags.
    {"back face culled", rayWith(kAtTriangle, kUp, 0, kCull), kMissProgram, kMissTag, kMissT, 0, 0},
    {"back face, front faces culled", rayWith(kAtTriangle, kUp, 0, kCullFront), kClosestHitProgram, 0, 5.0f, 100,
     kBack},
    {"front face, back faces culled", rayWith(kAboveTriangle, kDown, 0, kCull), kClosestHitProgram, 0, 5.0f, 100,
     kFront},
    {"closest hit disabled", rayWith(kAtTriangle, kUp, 0, kNoClosestHit), kNoProgram, 0, 0, 0, 0},
    {"first hit on the sphere", rayWith(kAtSphere, kUp, 0, kFirstHit), kClosestHitProgram, 10, 4.0f, 101,
     kSphereKind},
    {"first hit on the curve", rayWith(kAtCurve, kUp, 0, kFirstHit), kClosestHitProgram, 20, 4.5f, 102, 0},
    {"occlusion query that hits", rayWith(kAtSphere, kUp, 0, kFirstHit | kNoClosestHit), kNoProgram, 0, 0, 0, 0},
    {"occlusion query that misses", rayWith(kPastEverything, kUp, 0, kFirstHit | kNoClosestHit), kMissProgram,
     kMissTag, kMissT, 0, 0},
};

// Builds the scene, programs and SBT afresh for each test. The order of the members matters: the
// scene and programs are constructed from the context and the SBT from the programs, and they are
// destroyed in reverse, so the context goes last.
class Trace : public testing::Test {
protected:
    Context context;
    TestScene scene{context};
    TestPrograms programs{context};
    TestSbt sbt = TestSbt::forScene(programs);

    // One launch index per ray: the tests rely on results[i] belonging to rays[i].
    LaunchResult run(std::vector<TestRay> rays) { return launch(programs, sbt, {scene.top.handle, std::move(rays)}); }
};

// All cases go into a single launch, so hits, misses and rays that run no program follow one
// another on the same workers and any state left over from an earlier ray would show.
TEST_F(Trace, ProgramsSeeTheirRecordsDistancesInstancesAndHitKinds) {
    std::vector<TestRay> rays;
    for (const TraceCase& c : kCases)
        rays.push_back(c.ray);
    const LaunchResult launched = run(rays);
    ASSERT_EQ(launched.result, OPTIX_SUCCESS) << context.log();
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const TraceCase& c = kCases[i];
        const TestResult& seen = launched.results[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seen.raygenCalls, 1u);
        // Fatal, because the fields compared below mean nothing if a different program wrote them.
        ASSERT_EQ(seen.program, c.program);
        // The amounts the programs pass to addToPayload. When no program runs, the payload must
        // come back exactly as it went in.
        const unsigned added = c.program == kClosestHitProgram ? 1 : c.program == kMissProgram ? 10 : 0;
        for (unsigned r = 0; r < 4; ++r)
            EXPECT_EQ(seen.payload[r], kPayloadIn[r] + added) << "payload register " << r;
        // recordProgram did not run for this index, so the fields below were never written.
        if (c.program == kNoProgram)
            continue;
        EXPECT_EQ(seen.recordTag, c.recordTag);
        EXPECT_NEAR(seen.t, c.t, c.instanceId == 102 ? kCurveTolerance : kTolerance * c.t);
        // Misses see no hit, although earlier rays of their worker hit something.
        EXPECT_EQ(seen.instanceId, c.instanceId);
        EXPECT_EQ(seen.hitKind, c.hitKind);
        EXPECT_EQ(seen.primitiveIndex, 0u);
        // Ids start at kInstanceIdBase and follow the instance order: the curve's 102 gives index
        // 2. Subtracting the base from a miss's id of 0 would wrap around, hence the separate
        // branch.
        if (c.program == kClosestHitProgram)
            EXPECT_EQ(seen.instanceIndex, c.instanceId - TestScene::kInstanceIdBase);
        else
            EXPECT_EQ(seen.instanceIndex, 0u);
    }
}

// The ray goes up from z = 1 to the triangle at z = 5, so t is 4. The instance only shifts the
// triangle along z, which makes the object-space origin z = 1 - 5 = -4, while x = 0.5 and y =
// 0.125 are directly the weights of vertices 1 and 2.
TEST_F(Trace, TriangleHitsCarryTheirBarycentricsAndTheObjectSpaceRay) {
    const LaunchResult launched = run({rayWith({0.5f, 0.125f, 1.0f}, kUp)});
    ASSERT_EQ(launched.result, OPTIX_SUCCESS) << context.log();
    const TestResult& hit = launched.results[0];
    ASSERT_EQ(hit.program, kClosestHitProgram);
    EXPECT_EQ(hit.primitiveType, unsigned(OPTIX_PRIMITIVE_TYPE_TRIANGLE));
    EXPECT_NEAR(hit.barycentrics.x, 0.5f, kTolerance) << "weight of vertex 1 = (1, 0, 0)";
    EXPECT_NEAR(hit.barycentrics.y, 0.125f, kTolerance) << "weight of vertex 2 = (0, 1, 0)";
    // Compared exactly: attributes 0 and 1 must hold the very same floats as the barycentrics, not
    // values computed a second time.
    EXPECT_EQ(std::bit_cast<float>(hit.attributes[0]), hit.barycentrics.x);
    EXPECT_EQ(std::bit_cast<float>(hit.attributes[1]), hit.barycentrics.y);
    EXPECT_NEAR(hit.objectOrigin.z, 1.0f - TestScene::kTriangleZ, kTolerance);
    EXPECT_EQ(hit.worldOrigin.z, 1.0f);
    // The matrix is three rows of four, so elements 3, 7 and 11 are the translation in x, y and z.
    EXPECT_EQ(hit.objectToWorld[11], TestScene::kTriangleZ);
    EXPECT_NEAR(hit.t, 4.0f, kTolerance);
}

// Through __intersection__sphere with the object-space origin (0.6, 0, -5): a = 1, b = -5, c =
// 0.36 + 25 - 1 = 24.36, the discriminant is 0.64 and its root 0.8, so the near crossing is at t =
// 5 - 0.8 = 4.2 with the normal (0.6, 0, -0.8).
TEST_F(Trace, IntersectionProgramsSeeTheRayInObjectSpaceAndReportAttributes) {
    const LaunchResult launched = run({rayWith({TestScene::kSphereX + 0.6f, 0.0f, -5.0f}, kUp)});
    ASSERT_EQ(launched.result, OPTIX_SUCCESS) << context.log();
    const TestResult& hit = launched.results[0];
    ASSERT_EQ(hit.program, kClosestHitProgram);
    EXPECT_EQ(hit.primitiveType, unsigned(OPTIX_PRIMITIVE_TYPE_CUSTOM));
    EXPECT_NEAR(hit.objectOrigin.x, 0.6f, kTolerance);
    EXPECT_NEAR(hit.t, 5.0f - 0.8f, kTolerance) << "the sphere of radius 1 at x = 0.6 is entered at z = -0.8";
    EXPECT_NEAR(std::bit_cast<float>(hit.attributes[0]), 0.6f, kTolerance) << "normal x";
    EXPECT_NEAR(std::bit_cast<float>(hit.attributes[2]), -0.8f, kTolerance) << "normal z";
    EXPECT_EQ(hit.objectToWorld[3], TestScene::kSphereX);
}

TEST_F(Trace, CurveHitsCarryTheCurveParameter) {
    const LaunchResult launched = run({rayWith(kAtCurve, kUp), rayWith({TestScene::kCurveX, 1.5f, -5.0f}, kUp)});
    ASSERT_EQ(launched.result, OPTIX_SUCCESS) << context.log();
    // The rays meet the curve at y = 0.5 and y = 1.5, and 0.5 / 2 = 0.25, 1.5 / 2 = 0.75.
    const float expected[] = {0.25f, 0.75f};  // along the segment from y = 0 to y = 2
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(launched.results[i].program, kClosestHitProgram);
        EXPECT_EQ(launched.results[i].primitiveType, unsigned(OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR));
        EXPECT_NEAR(launched.results[i].curveParameter, expected[i], kCurveTolerance);
        EXPECT_EQ(std::bit_cast<float>(launched.results[i].attributes[0]), launched.results[i].curveParameter);
    }
}

// Hit record 0 (the triangle's radiance record) traces again with `retraceRayType`.
TestSbt retracingSbt(const TestPrograms& programs, unsigned retraceRayType) {
    // The braces fill TestRecordData in order: tag, sphere radius, ray type of the second trace.
    // The triangle's instance has offset 0, so the ray type is the record index: 1 leads to the
    // plain recording program and ends the chain, 0 leads back to the retracing one. There are
    // only two hit records, so use this table only with rays that hit the triangle.
    return TestSbt(programs.raygen, {{programs.miss, {kMissTag, 0, 0}}},
                   {{programs.traceAgainHit, {0, 0, retraceRayType}}, {programs.triangleHit, {1, 0, 0}}});
}

TEST_F(Trace, AClosestHitProgramTracesAgainAtDepthTwo) {
    const TestSbt retracing = retracingSbt(programs, 1);
    const LaunchResult launched = launch(programs, retracing, {scene.top.handle, {rayWith(kAtTriangle, kUp)}});
    ASSERT_EQ(launched.result, OPTIX_SUCCESS) << context.log();
    const TestResult& seen = launched.results[0];
    // Only __closesthit__trace_again increments depth, so the inner hit, which runs
    // __closesthit__record, is not counted.
    EXPECT_EQ(seen.depth, 1u);
    EXPECT_EQ(seen.program, kClosestHitProgram);
    EXPECT_EQ(seen.recordTag, 1u) << "the second trace ran record 1";
    EXPECT_EQ(seen.payload[0], kPayloadIn[0] + 1) << "the inner payload came back through both traces";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// Record 0 names itself, so each hit traces again until the limit of 2 stops it. No program on
// this path calls addToPayload, so the payload returns unchanged. The launch itself still
// succeeds: the error is only visible through cudaGetLastError, which clears it when read.
TEST_F(Trace, ATraceBeyondTheMaximumDepthIsAPendingErrorAndRunsNothing) {
    const TestSbt recursing = retracingSbt(programs, 0);
    // Many rays fail in the same launch, which gives the check for a single log line something to
    // catch.
    std::vector<TestRay> rays(100, rayWith(kAtTriangle, kUp));
    const LaunchResult launched = launch(programs, recursing, {scene.top.handle, rays});
    EXPECT_EQ(launched.result, OPTIX_SUCCESS);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reported once";
    for (const TestResult& seen : launched.results) {
        EXPECT_EQ(seen.depth, 2u) << "the programs of depths 1 and 2 ran, the third trace did not";
        EXPECT_EQ(seen.payload[0], kPayloadIn[0]);
    }
    const std::string log = context.log();
    EXPECT_NE(log.find("[LAUNCH] optixLaunch: a trace at depth 3 exceeds the pipeline's maximum trace depth 2"),
              std::string::npos)
        << log;
    // The first and last occurrence are the same, so there is exactly one. The check before it
    // rules out that both are npos.
    EXPECT_EQ(log.find("[LAUNCH]"), log.rfind("[LAUNCH]")) << "one line per launch, not per ray";
}

// The trace of the ray-generation program already uses up the depth of 1. The closest-hit program
// still runs once and counts itself, but its own trace fails. The fixture's pipeline allows depth
// 2, so this test builds its own.
TEST(TraceDepth, APipelineOfDepthOneAllowsNoTraceFromClosestHitPrograms) {
    Context context;
    TestScene scene(context);
    TestPrograms programs(context, "__raygen__trace_rays", 1);
    const TestSbt retracing = retracingSbt(programs, 1);
    const LaunchResult launched = launch(programs, retracing, {scene.top.handle, {rayWith(kAtTriangle, kUp)}});
    EXPECT_EQ(launched.result, OPTIX_SUCCESS);
    EXPECT_EQ(launched.results[0].depth, 1u);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
}

TEST_F(Trace, AGeometryStructureCanBeTracedDirectly) {
    // Without an instance there is no instance offset, so ray type 0 uses record 0 and one hit
    // record is enough. Its radius of 1 must be given here, since __intersection__sphere reads it
    // from the record.
    const TestSbt sphereOnly(programs.raygen, {{programs.miss, {kMissTag, 0, 0}}}, {{programs.sphereHit, {10, 1, 0}}});
    // The sphere is centred on the origin of its own space, so the ray starts at x = 0 rather than
    // at kSphereX.
    const LaunchResult launched = launch(programs, sphereOnly, {scene.sphereGas.handle, {rayWith({0, 0, -5}, kUp)}});
    ASSERT_EQ(launched.result, OPTIX_SUCCESS) << context.log();
    const TestResult& hit = launched.results[0];
    ASSERT_EQ(hit.program, kClosestHitProgram);
    EXPECT_EQ(hit.recordTag, 10u);
    EXPECT_NEAR(hit.t, 4.0f, kTolerance);
    EXPECT_EQ(hit.instanceId, 0u);
    EXPECT_EQ(hit.objectToWorld[3], 0.0f) << "the identity transform";
}

}  // namespace
}  // namespace qr7test
