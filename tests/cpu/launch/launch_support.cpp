/*
 * Builds the scene, programs and tables that the launch tests use, and carries out their launches.
 * Geometry is built first and then instanced; modules are made into program groups, the groups are
 * linked into a pipeline, and their headers are packed into the records of a shader binding table.
 * launch() then copies rays and parameters to device memory, runs the pipeline and copies the
 * results back. The instance offsets, the order of the hit records and the stride of the test rays
 * have to agree, or a hit runs the wrong record. Setup steps are checked with EXPECT, so a failure
 * is reported but the code runs on.
 */
#include "launch_support.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace qr7test {
namespace {

// The transform is a 3 x 4 matrix stored by rows, so the offsets go into the last column: elements
// 3, 7 and 11.
void translation(float (&transform)[12], float x, float y, float z) {
    std::copy(std::begin(kIdentity), std::end(kIdentity), transform);
    transform[3] = x;
    transform[7] = y;
    transform[11] = z;
}

// Derives everything that identifies the instance from `k`. The offset is 2k because each instance
// has two hit records, one per ray type: the curve, k = 2, gets id 102, offset 4 and mask 4.
OptixInstance translatedInstance(OptixTraversableHandle child, unsigned k, float3 offset) {
    float transform[12];
    translation(transform, offset.x, offset.y, offset.z);
    return instance(child, TestScene::kInstanceIdBase + k, 2 * k, transform, 1u << k);
}

// Opened as binary so that the image's bytes arrive unchanged. An unreadable file fails the test
// and yields an empty string, which the caller still passes on.
std::string readImage(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

OptixModuleCompileOptions moduleCompileOptions() {
    OptixModuleCompileOptions options{};
    options.debugLevel = OPTIX_COMPILE_DEBUG_LEVEL_MINIMAL;
    return options;
}

// Records of the given groups and data, packed on the host and copied to device memory.
DeviceBuffer recordBuffer(const std::vector<RecordSpec>& specs) {
    std::vector<TestRecord> records(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        // Writes only the header that identifies the group; the test data behind it is filled in
        // separately. The group must therefore exist at this point, but may be destroyed
        // afterwards.
        EXPECT_EQ(optix().optixSbtRecordPackHeader(specs[i].group, &records[i]), OPTIX_SUCCESS);
        records[i].data = specs[i].data;
    }
    return DeviceBuffer(records);
}

}  // namespace

// Members are initialized in the order the class declares them, not the order of this list. The
// inputs have to come before the structures built from them, and the three geometry handles before
// the instances that refer to them.
TestScene::TestScene(const Context& context)
    : triangle({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}),
      sphere({{-1, -1, -1, 1, 1, 1}}),
      curve(OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR, {{0, 0, 0}, {0, 2, 0}}, {0.5f, 0.5f}, {0}),
      triangleGas(build(context, triangle.input)),
      sphereGas(build(context, sphere.input)),
      curveGas(build(context, curve.input)),
      instances({translatedInstance(triangleGas.handle, 0, {0, 0, kTriangleZ}),
                 translatedInstance(sphereGas.handle, 1, {kSphereX, 0, 0}),
                 translatedInstance(curveGas.handle, 2, {kCurveX, 0, 0})}),
      top(build(context, instances.input)) {
    EXPECT_EQ(triangleGas.result, OPTIX_SUCCESS) << context.log();
    EXPECT_EQ(sphereGas.result, OPTIX_SUCCESS) << context.log();
    EXPECT_EQ(curveGas.result, OPTIX_SUCCESS) << context.log();
    EXPECT_EQ(top.result, OPTIX_SUCCESS) << context.log();
}

// Shared by the modules, the built-in curve module and the pipeline, because OptiX requires these
// options to match across all of them. A new primitive type in the scene needs its flag here.
OptixPipelineCompileOptions testCompileOptions() {
    OptixPipelineCompileOptions options{};
    options.traversableGraphFlags = OPTIX_TRAVERSABLE_GRAPH_FLAG_ALLOW_SINGLE_LEVEL_INSTANCING;
    options.numPayloadValues = 4;
    options.numAttributeValues = 6;
    options.pipelineLaunchParamsVariableName = "params";
    options.usesPrimitiveTypeFlags = OPTIX_PRIMITIVE_TYPE_FLAGS_CUSTOM | OPTIX_PRIMITIVE_TYPE_FLAGS_ROUND_LINEAR |
                                     OPTIX_PRIMITIVE_TYPE_FLAGS_TRIANGLE;
    return options;
}

OptixModule createModule(const Context& context, const std::string& path) {
    const std::string image = readImage(path);
    const OptixModuleCompileOptions moduleOptions = moduleCompileOptions();
    const OptixPipelineCompileOptions pipelineOptions = testCompileOptions();
    char log[2048] = "";
    // Goes in as the buffer's capacity and comes back as the length of the log, so it is set anew
    // for each call.
    size_t logSize = sizeof(log);
    OptixModule module = nullptr;
    EXPECT_EQ(optix().optixModuleCreateFromPTX(context.handle(), &moduleOptions, &pipelineOptions, image.data(),
                                               image.size(), log, &logSize, &module),
              OPTIX_SUCCESS)
        << path << ": " << log;
    return module;
}

TestPrograms::TestPrograms(const Context& context, const char* raygenEntry, unsigned maxTraceDepth)
    : m_context(context) {
    m_launchModule = createModule(context, QR7_LAUNCH_PROGRAMS_IMAGE);
    m_sphereModule = createModule(context, QR7_SPHERE_PROGRAMS_IMAGE);
    const OptixModuleCompileOptions moduleOptions = moduleCompileOptions();
    const OptixPipelineCompileOptions pipelineOptions = testCompileOptions();
    // Curves have no intersection program in the test images; OptiX supplies one as a module,
    // chosen by primitive type.
    const OptixBuiltinISOptions curveOptions{OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR, 0, 0, 0};
    EXPECT_EQ(optix().optixBuiltinISModuleGet(context.handle(), &moduleOptions, &pipelineOptions, &curveOptions,
                                              &m_curveModule),
              OPTIX_SUCCESS);

    OptixProgramGroupDesc description{};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_RAYGEN;
    description.raygen = {m_launchModule, raygenEntry};
    raygen = group(description);
    // The raygen, miss and hitgroup descriptions share a union, so the whole struct is cleared
    // before its kind changes; otherwise the old fields would be read as part of the new kind.
    description = {};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_MISS;
    description.miss = {m_launchModule, "__miss__record"};
    miss = group(description);
    // A miss group without module and entry is valid and runs nothing.
    description.miss = {nullptr, nullptr};
    emptyMiss = group(description);
    description = {};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_HITGROUP;
    description.hitgroup.moduleCH = m_launchModule;
    description.hitgroup.entryFunctionNameCH = "__closesthit__record";
    triangleHit = group(description);
    // Reuses the closest hit set above and adds only the intersection module. The entry name stays
    // null, as it must for a built-in module.
    description.hitgroup.moduleIS = m_curveModule;
    curveHit = group(description);
    // Triangles are intersected by OptiX itself, so the curve's module has to be removed again.
    description.hitgroup.moduleIS = nullptr;
    description.hitgroup.entryFunctionNameCH = "__closesthit__trace_again";
    traceAgainHit = group(description);
    description.hitgroup = {};
    description.hitgroup.moduleCH = m_sphereModule;
    description.hitgroup.entryFunctionNameCH = "__closesthit__record_sphere";
    description.hitgroup.moduleIS = m_sphereModule;
    description.hitgroup.entryFunctionNameIS = "__intersection__sphere";
    sphereHit = group(description);

    // With the default depth of 2, the ray-generation program may trace and the closest hit of
    // that ray may trace once more, which is what traceAgainHit needs.
    const OptixPipelineLinkOptions linkOptions{maxTraceDepth, OPTIX_COMPILE_DEBUG_LEVEL_FULL};
    char log[2048] = "";
    size_t logSize = sizeof(log);
    // Links every group that group() has collected, so a new group has to be created above this
    // call to be usable in a launch.
    EXPECT_EQ(optix().optixPipelineCreate(context.handle(), &pipelineOptions, &linkOptions, m_groups.data(),
                                          unsigned(m_groups.size()), log, &logSize, &m_pipeline),
              OPTIX_SUCCESS)
        << log;
}

// Releases in the reverse order of creation: the pipeline uses the groups, and the groups use the
// modules.
TestPrograms::~TestPrograms() {
    optix().optixPipelineDestroy(m_pipeline);
    for (const OptixProgramGroup handle : m_groups)
        optix().optixProgramGroupDestroy(handle);
    for (const OptixModule module : {m_launchModule, m_sphereModule, m_curveModule})
        optix().optixModuleDestroy(module);
}

OptixProgramGroup TestPrograms::group(const OptixProgramGroupDesc& description) {
    const OptixProgramGroupOptions options{};
    char log[2048] = "";
    size_t logSize = sizeof(log);
    OptixProgramGroup created = nullptr;
    EXPECT_EQ(optix().optixProgramGroupCreate(m_context.handle(), &description, 1, &options, log, &logSize, &created),
              OPTIX_SUCCESS)
        << log;
    // The list serves both to link the pipeline and to destroy the groups. After a failed creation
    // the test has already failed and the null handle is stored as it is.
    m_groups.push_back(created);
    return created;
}

// The table holds bare addresses into the three member buffers, so the TestSbt has to outlive the
// launches that use its table or a copy of it.
TestSbt::TestSbt(OptixProgramGroup raygen, const std::vector<RecordSpec>& miss, const std::vector<RecordSpec>& hit)
    : m_raygen(recordBuffer({{raygen, {}}})), m_miss(recordBuffer(miss)), m_hit(recordBuffer(hit)) {
    m_table.raygenRecord = m_raygen.address();
    m_table.missRecordBase = m_miss.address();
    // TestRecord is aligned to OPTIX_SBT_RECORD_ALIGNMENT, which makes its size a multiple of it,
    // as a stride must be.
    m_table.missRecordStrideInBytes = sizeof(TestRecord);
    m_table.missRecordCount = unsigned(miss.size());
    m_table.hitgroupRecordBase = m_hit.address();
    m_table.hitgroupRecordStrideInBytes = sizeof(TestRecord);
    m_table.hitgroupRecordCount = unsigned(hit.size());
}

TestSbt TestSbt::forScene(const TestPrograms& programs) {
    std::vector<RecordSpec> hit;
    // In the order of the scene's instances, so that record 2k + ray type belongs to instance k.
    // The curve's occlusion record, k = 2 and ray type 1, is number 5 with tag 21.
    const OptixProgramGroup groups[] = {programs.triangleHit, programs.sphereHit, programs.curveHit};
    for (unsigned k = 0; k < 3; ++k)
        for (unsigned rayType = 0; rayType < 2; ++rayType)
            hit.push_back({groups[k], {10 * k + rayType, 1.0f, 0}});
    return TestSbt(programs.raygen, {{programs.miss, {kMissTag, 0, 0}}, {programs.emptyMiss, {kMissTag + 1, 0, 0}}},
                   hit);
}

TestRay testRay(float3 origin, float3 direction) {
    TestRay ray{};
    ray.origin = origin;
    ray.direction = direction;
    ray.tmin = 0.0f;
    ray.tmax = 1e16f;
    // Overlaps the instance masks 1, 2 and 4. Clearing a bit hides one instance: 0xFD would skip
    // the sphere.
    ray.visibilityMask = 0xFF;
    ray.sbtStride = 2;
    return ray;
}

LaunchResult launch(const TestPrograms& programs, const TestSbt& sbt, const LaunchSpec& spec) {
    // A width of 0 selects one index per ray and ignores the spec's other dimensions, so three
    // rays launch as 3 x 1 x 1.
    const qr7cpu::uint3 size = spec.size.x ? spec.size : qr7cpu::uint3{unsigned(spec.rays.size()), 1, 1};
    // Widened before multiplying, so the product is not cut to 32 bits.
    const size_t count = size_t(size.x) * size.y * size.z;
    DeviceBuffer rays(spec.rays);
    DeviceBuffer results{std::vector<TestResult>(count)};
    // The parameters carry the device addresses of both buffers, which therefore have to live
    // until the results are copied.
    const LaunchTestParams parameters{spec.handle, reinterpret_cast<const TestRay*>(rays.address()),
                                      reinterpret_cast<TestResult*>(results.address()), spec.texture, spec.tag, 0};
    DeviceBuffer params(std::vector<LaunchTestParams>{parameters});
    LaunchResult launched;
    launched.result = optix().optixLaunch(programs.pipeline(), nullptr, params.address(), sizeof(parameters),
                                          &sbt.table(), size.x, size.y, size.z);
    launched.results.resize(count);
    // Copies even when the launch failed, so that tests can see which programs ran. The launch's
    // own result is left for the caller to check, and the copy has to succeed although a fault may
    // be pending.
    EXPECT_EQ(cudaMemcpy(launched.results.data(), reinterpret_cast<void*>(results.address()),
                         count * sizeof(TestResult), cudaMemcpyDeviceToHost),
              cudaSuccess);
    return launched;
}

}  // namespace qr7test
