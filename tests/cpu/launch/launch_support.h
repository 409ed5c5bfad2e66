// What the launch tests share: the test scene (a triangle, a sphere as a custom primitive and a
// curve, each instanced once), the test programs in their modules and groups, a pipeline, shader
// binding tables in device memory and launches of one ray per launch index. Everything goes
// through the OptiX function table (accel_support.h).
#pragma once

#include "accel_support.h"
#include "launch_test_records.h"

#include <string>
#include <vector>

namespace qr7test {

// The scene, instanced with sbtOffset 2k for instance k, id 100 + k and mask 1 << k:
//   0: the unit triangle (0,0,0) (1,0,0) (0,1,0), moved to z = 5;
//   1: a sphere of radius 1 (box [-1, 1]^3) around the origin, moved to x = 10;
//   2: a round linear curve from (0,0,0) to (0,2,0) of radius 0.5, moved to x = 20.
struct TestScene {
    static constexpr unsigned kInstanceIdBase = 100;
    static constexpr float kTriangleZ = 5.0f;
    static constexpr float kSphereX = 10.0f;
    static constexpr float kCurveX = 20.0f;

    explicit TestScene(const Context& context);

    TriangleInput triangle;
    CustomInput sphere;
    CurveInput curve;
    Built triangleGas;
    Built sphereGas;
    Built curveGas;
    InstanceInput instances;
    Built top;
};

// The test images, their program groups and one pipeline over all of them.
class TestPrograms {
public:
    // `raygen` names the ray-generation entry in launch_programs.cpp.
    explicit TestPrograms(const Context& context, const char* raygen = "__raygen__trace_rays",
                          unsigned maxTraceDepth = 2);
    ~TestPrograms();
    TestPrograms(const TestPrograms&) = delete;
    TestPrograms& operator=(const TestPrograms&) = delete;

    OptixPipeline pipeline() const { return m_pipeline; }

    OptixProgramGroup raygen;
    OptixProgramGroup miss;
    OptixProgramGroup emptyMiss;
    OptixProgramGroup triangleHit;
    OptixProgramGroup sphereHit;
    OptixProgramGroup curveHit;
    OptixProgramGroup traceAgainHit;  // a triangle hit group whose closest hit traces again

private:
    OptixProgramGroup group(const OptixProgramGroupDesc& description);

    const Context& m_context;
    OptixModule m_launchModule = nullptr;
    OptixModule m_sphereModule = nullptr;
    OptixModule m_curveModule = nullptr;
    std::vector<OptixProgramGroup> m_groups;
    OptixPipeline m_pipeline = nullptr;
};

// The module of the image file at `path`; fails the test if it cannot be created.
OptixModule createModule(const Context& context, const std::string& path);

OptixPipelineCompileOptions testCompileOptions();

// One record: the header of its group and the test data after it.
struct alignas(OPTIX_SBT_RECORD_ALIGNMENT) TestRecord {
    unsigned char header[OPTIX_SBT_RECORD_HEADER_SIZE];
    TestRecordData data;
};

struct RecordSpec {
    OptixProgramGroup group;
    TestRecordData data;
};

// A shader binding table in device memory.
class TestSbt {
public:
    TestSbt(OptixProgramGroup raygen, const std::vector<RecordSpec>& miss, const std::vector<RecordSpec>& hit);

    // The table for the scene's hit records (2k: radiance, 2k + 1: occlusion; tags 10k + ray
    // type), miss record 0 of the miss program (tag 900) and miss record 1 of the empty group.
    static TestSbt forScene(const TestPrograms& programs);

    const OptixShaderBindingTable& table() const { return m_table; }

private:
    DeviceBuffer m_raygen;
    DeviceBuffer m_miss;
    DeviceBuffer m_hit;
    OptixShaderBindingTable m_table{};
};

inline constexpr unsigned kMissTag = 900;

// A ray along +z (or the given direction) of ray type 0 that sees every instance.
TestRay testRay(float3 origin, float3 direction = {0, 0, 1});

struct LaunchResult {
    OptixResult result = OPTIX_ERROR_UNKNOWN;
    std::vector<TestResult> results;
};

struct LaunchSpec {
    OptixTraversableHandle handle = 0;
    std::vector<TestRay> rays;  // one per launch index (or none)
    unsigned tag = 1;
    qr7cpu::cudaTextureObject_t texture = 0;
    qr7cpu::uint3 size{0, 1, 1};  // width 0: one index per ray
};

// Launches `programs` over `sbt` with the spec's parameters and reads the results back.
LaunchResult launch(const TestPrograms& programs, const TestSbt& sbt, const LaunchSpec& spec);

}  // namespace qr7test
