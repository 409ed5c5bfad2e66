// Faults inside a launch: a dead traversable handle, stale, foreign or unpacked SBT records,
// record indices outside the table and an injected launch fault. Each is the pending error of the
// launch's device plus one log line, and nothing crashes; optixLaunch itself returns OPTIX_SUCCESS,
// as on a GPU, whose launch returns before its programs run.
#include "launch_support.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qr7test {
namespace {

bool logged(const Context& context, const std::string& text) { return context.log().find(text) != std::string::npos; }

class LaunchFault : public testing::Test {
protected:
    // Declared first because the scene and the programs are built from it; members are destroyed
    // in reverse order, so it also outlives them.
    Context context;
    TestScene scene{context};
    TestPrograms programs{context};

    // The rays are identical and head along +z at the triangle, so with a live handle and a sound
    // table they would hit it. The launch width follows from the number of rays.
    LaunchResult run(const TestSbt& sbt, OptixTraversableHandle handle, unsigned rays = 1) {
        return launch(programs, sbt, {handle, std::vector<TestRay>(rays, testRay({0.25f, 0.25f, 0}))});
    }
};

TEST_F(LaunchFault, ADeadTraversableHandleIsAPendingErrorAndTracesNothing) {
    const TestSbt sbt = TestSbt::forScene(programs);
    // Saved before the release, so that the loop can trace a handle that was valid once, next to
    // one that is merely made up and the null handle.
    const OptixTraversableHandle freed = scene.top.handle;
    scene.top.output.release();  // the structure dies with its last buffer
    for (const OptixTraversableHandle handle : {freed, OptixTraversableHandle{0x1234}, OptixTraversableHandle{0}}) {
        SCOPED_TRACE(handle);
        const LaunchResult launched = run(sbt, handle, 64);
        EXPECT_EQ(launched.result, OPTIX_SUCCESS);
        // Reading the last error also clears it, so each pass of the loop checks the fault of its
        // own launch.
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
        for (const TestResult& seen : launched.results) {
            EXPECT_EQ(seen.raygenCalls, 1u) << "the ray-generation program ran";
            // The handle is looked at when the program traces, not when the launch starts. That is
            // why ray generation has run here, unlike in the tests of bad records, where
            // raygenCalls is 0.
            EXPECT_EQ(seen.program, kNoProgram) << "the trace ran nothing";
        }
    }
    EXPECT_TRUE(logged(context, "names no live acceleration structure")) << context.log();
}

TEST_F(LaunchFault, AStaleRecordStopsTheLaunchBeforeAnyProgramRuns) {
    // A miss group that is destroyed after its header was packed.
    OptixProgramGroupDesc description{};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_MISS;
    const OptixProgramGroupOptions options{};
    OptixProgramGroup doomed = nullptr;
    ASSERT_EQ(optix().optixProgramGroupCreate(context.handle(), &description, 1, &options, nullptr, nullptr, &doomed),
              OPTIX_SUCCESS);
    // The table has to be built while the group is alive, since packing a header needs a valid
    // group. Destroying it afterwards leaves a header that was correct when written and is now
    // stale.
    const TestSbt sbt(programs.raygen, {{programs.miss, {}}, {doomed, {}}}, {});
    ASSERT_EQ(optix().optixProgramGroupDestroy(doomed), OPTIX_SUCCESS);

    const LaunchResult launched = run(sbt, scene.top.handle);
    EXPECT_EQ(launched.result, OPTIX_SUCCESS);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(launched.results[0].raygenCalls, 0u);
    // The index in the message is that of the doomed group, the second of the two miss records;
    // record 0 is valid.
    EXPECT_TRUE(logged(context, "[LAUNCH] optixLaunch: miss record 1: the record names a destroyed program group"))
        << context.log();
}

TEST_F(LaunchFault, RecordsThatNameNoGroupOfThePipelineAreRefused) {
    OptixProgramGroupDesc description{};
    description.kind = OPTIX_PROGRAM_GROUP_KIND_MISS;
    const OptixProgramGroupOptions options{};
    OptixProgramGroup outsider = nullptr;
    // The group belongs to the same context and is alive, but the pipeline was linked when the
    // fixture was built, so it cannot contain this group.
    ASSERT_EQ(optix().optixProgramGroupCreate(context.handle(), &description, 1, &options, nullptr, nullptr, &outsider),
              OPTIX_SUCCESS);
    struct Case {
        const char* name;
        TestSbt sbt;
        const char* logLine;
    };
    // Each table has one bad record, and the sections not under test are empty or valid, so the
    // expected line can come from that record alone.
    Case cases[] = {
        {"a group outside the pipeline", TestSbt(programs.raygen, {{outsider, {}}}, {}),
         "miss record 0: the record names a program group that is not part of the pipeline"},
        {"a group of the wrong kind", TestSbt(programs.raygen, {}, {{programs.miss, {}}}),
         "hit-group record 0: the record names a miss group"},
        {"a raygen record of a hit group", TestSbt(programs.triangleHit, {}, {}),
         "ray-generation record 0: the record names a hit group"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LaunchResult launched = run(c.sbt, scene.top.handle);
        EXPECT_EQ(launched.result, OPTIX_SUCCESS);
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
        EXPECT_EQ(launched.results[0].raygenCalls, 0u);
        EXPECT_TRUE(logged(context, c.logLine)) << context.log();
    }
    // Destroyed only after the loop: earlier, the first case would meet a destroyed group and not
    // one outside the pipeline.
    optix().optixProgramGroupDestroy(outsider);
}

TEST_F(LaunchFault, RecordsWithoutAHeaderOrOutsideDeviceMemoryAreRefused) {
    const TestSbt sbt = TestSbt::forScene(programs);
    // A value-initialised record in real device memory: the address is good, and what is lacking
    // is the header that packing would have written.
    DeviceBuffer blank(std::vector<TestRecord>(1));
    OptixShaderBindingTable unpacked = sbt.table();
    unpacked.raygenRecord = blank.address();
    // The opposite case: the record lives on the host's stack, so its address is what fails. The
    // table keeps its valid ray-generation record, which leaves the miss records as the fault.
    const TestRecord onTheHost{};
    OptixShaderBindingTable hostRecords = sbt.table();
    hostRecords.missRecordBase = reinterpret_cast<CUdeviceptr>(&onTheHost);
    hostRecords.missRecordCount = 1;
    for (const OptixShaderBindingTable& table : {unpacked, hostRecords}) {
        DeviceBuffer params(sizeof(LaunchTestParams));
        // Called directly because launch() takes a TestSbt, while these tables are edited copies
        // of one.
        EXPECT_EQ(optix().optixLaunch(programs.pipeline(), nullptr, params.address(), sizeof(LaunchTestParams), &table,
                                      1, 1, 1),
                  OPTIX_SUCCESS);
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    }
    EXPECT_TRUE(logged(context, "ray-generation record 0: no header was packed into the record")) << context.log();
    EXPECT_TRUE(logged(context, "miss record 0: the miss records at")) << context.log();
}

TEST_F(LaunchFault, ARecordIndexOutsideTheTableIsAPendingError) {
    // Two hit records only: the sphere's instance offset 2 points past them.
    const TestSbt shortTable(programs.raygen, {{programs.miss, {}}},
                             {{programs.triangleHit, {}}, {programs.triangleHit, {}}});
    // This ray hits the sphere, instance 1, whose offset is 2. The index is instance offset 2 +
    // ray offset 0 + stride 2 * geometry index 0 = 2, while the table holds records 0 and 1.
    const LaunchResult launched =
        launch(programs, shortTable, {scene.top.handle, {testRay({TestScene::kSphereX, 0, -5})}});
    EXPECT_EQ(launched.result, OPTIX_SUCCESS);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_TRUE(logged(context, "hit-group record 2 (instance offset 2, ray offset 0, stride 2) is outside the table "
                                "of 2 records"))
        << context.log();

    // At x = y = 50 the ray passes all three objects, so it needs a miss record and no hit record;
    // the short hit table plays no part in this second fault.
    TestRay missing = testRay({50, 50, 0});
    missing.missIndex = 5;
    EXPECT_EQ(launch(programs, shortTable, {scene.top.handle, {missing}}).result, OPTIX_SUCCESS);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_TRUE(logged(context, "miss index 5 is outside the table of 1 miss records")) << context.log();
}

TEST_F(LaunchFault, TheLayoutOfTheTableIsCheckedBeforeTheLaunch) {
    const TestSbt sbt = TestSbt::forScene(programs);
    struct Case {
        const char* name;
        OptixShaderBindingTable table;
    };
    // Separate copies of one valid table, with a single field changed in each below, so a refusal
    // can be put down to that field.
    OptixShaderBindingTable noRaygen = sbt.table(), misaligned = sbt.table(), shortStride = sbt.table(),
                            noMissBase = sbt.table();
    noRaygen.raygenRecord = 0;
    // Records must start on a multiple of OPTIX_SBT_RECORD_ALIGNMENT, which is 16; a shift by 8
    // breaks that.
    misaligned.hitgroupRecordBase += 8;
    // 16 is a valid multiple of the alignment but less than the 32 bytes of a header, so this
    // tests the room and not the alignment.
    shortStride.hitgroupRecordStrideInBytes = 16;
    // The record count stays at 2, so the table still claims miss records that have no address.
    noMissBase.missRecordBase = 0;
    for (const Case& c : {Case{"no ray-generation record", noRaygen}, Case{"misaligned hit records", misaligned},
                          Case{"a stride without room for the header", shortStride},
                          Case{"miss records without a base", noMissBase}}) {
        SCOPED_TRACE(c.name);
        DeviceBuffer params(sizeof(LaunchTestParams));
        // Layout errors show in the table's own fields, so the call itself reports them. Faults in
        // the contents of records come later, as pending errors.
        EXPECT_EQ(optix().optixLaunch(programs.pipeline(), nullptr, params.address(), sizeof(LaunchTestParams),
                                      &c.table, 1, 1, 1),
                  OPTIX_ERROR_INVALID_VALUE);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a refused launch leaves no pending error";
    }
    EXPECT_EQ(optix().optixLaunch(programs.pipeline(), nullptr, 0, 0, nullptr, 1, 1, 1), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixLaunch(nullptr, nullptr, 0, 0, &sbt.table(), 1, 1, 1), OPTIX_ERROR_INVALID_VALUE);
}

TEST_F(LaunchFault, FaultsAreReportedOnTheLaunchesDevice) {
    Context second(1);
    TestScene secondScene(second);
    TestPrograms secondPrograms(second);
    const TestSbt sbt = TestSbt::forScene(secondPrograms);
    EXPECT_EQ(launch(secondPrograms, sbt, {0x1234, {testRay({0.25f, 0.25f, 0})}}).result, OPTIX_SUCCESS);
    // Device 0 is asked before device 1 is synchronized, because a synchronize also makes the
    // error it returns the last error, as the injection test below shows.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
}

// A plain TEST and not the fixture, whose context would be constructed before the test body could
// set the variable.
TEST(LaunchFaultInjection, AnInjectedLaunchFaultIsAsynchronous) {
    ::setenv("QUILLRAY_OPTIX_FAULTS", "optixLaunch@0#2=700", 1);
    Context context;
    TestScene scene(context);
    TestPrograms programs(context);
    const TestSbt sbt = TestSbt::forScene(programs);
    // The same spec serves all three launches, so their number in the sequence is the only thing
    // that sets the second apart.
    const LaunchSpec spec{scene.top.handle, {testRay({0.25f, 0.25f, 0})}};
    EXPECT_EQ(launch(programs, sbt, spec).result, OPTIX_SUCCESS);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const LaunchResult faulted = launch(programs, sbt, spec);
    EXPECT_EQ(faulted.result, OPTIX_SUCCESS) << "the launch is accepted; its programs fault";
    EXPECT_EQ(faulted.results[0].raygenCalls, 0u);
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaErrorIllegalAddress) << "the fault is the device's pending error";
    // The synchronize has already taken the pending fault, so the device accepts and runs this
    // launch normally.
    const LaunchResult after = launch(programs, sbt, spec);
    EXPECT_EQ(after.result, OPTIX_SUCCESS);
    EXPECT_EQ(after.results[0].raygenCalls, 1u) << "only the second launch faults";
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << "the synchronize set it as the last error";
    // The read above cleared the last error, and the third launch added none.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
}  // namespace qr7test
