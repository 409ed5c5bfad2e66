// optixPipelineCreate, optixPipelineDestroy and optixSbtRecordPackHeader through the function table.
#include "launch_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qr7test {
namespace {

// Checks which input optixPipelineCreate accepts and refuses, how long a pipeline handle stays
// valid, and what a packed SBT header depends on. createPipeline runs one creation with a log
// buffer and hands back result, handle and log together, so that a test can compare the refusal
// with its log line. The fixture supplies a live context and the program groups made in it; tests
// about lifetime or foreign groups build their own. The last test launches in a child process,
// because the behaviour it checks is that of a process exit.
struct Creation {
    OptixResult result;
    OptixPipeline pipeline = nullptr;
    std::string log;
};

Creation createPipeline(const Context& context, const std::vector<OptixProgramGroup>& groups,
                        unsigned maxTraceDepth = 2) {
    const OptixPipelineCompileOptions compileOptions = testCompileOptions();
    const OptixPipelineLinkOptions linkOptions{maxTraceDepth, OPTIX_COMPILE_DEBUG_LEVEL_FULL};
    // Starts as an empty string, so the copy below is valid and empty when the call writes no log.
    char log[512] = "";
    // Passed by address: it tells the call how large the buffer is, and OptiX writes the length of
    // the log back through it.
    size_t logSize = sizeof(log);
    Creation creation;
    creation.result = optix().optixPipelineCreate(context.handle(), &compileOptions, &linkOptions, groups.data(),
                                                  unsigned(groups.size()), log, &logSize, &creation.pipeline);
    creation.log = log;
    return creation;
}

class Pipeline : public testing::Test {
protected:
    // Must stay above the programs, whose initialiser uses it; members are built in this order and
    // destroyed in reverse.
    Context context;
    TestPrograms programs{context};
};

TEST_F(Pipeline, IsCreatedFromGroupsOfItsContextAndDestroyedOnce) {
    const Creation created = createPipeline(context, {programs.raygen, programs.miss, programs.sphereHit});
    ASSERT_EQ(created.result, OPTIX_SUCCESS) << created.log;
    EXPECT_EQ(created.log, "");
    EXPECT_EQ(optix().optixPipelineDestroy(created.pipeline), OPTIX_SUCCESS);
    // The variable still holds the old handle value, so this asks for a stale handle to be
    // recognised and refused.
    EXPECT_EQ(optix().optixPipelineDestroy(created.pipeline), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixPipelineDestroy(nullptr), OPTIX_ERROR_INVALID_VALUE);
}

TEST_F(Pipeline, TraceDepthsAboveTwoAreRefusedWithALogLine) {
    // One above the limit of 2, with a valid group, so that the depth alone decides the result.
    const Creation refused = createPipeline(context, {programs.raygen}, 3);
    EXPECT_EQ(refused.result, OPTIX_ERROR_INVALID_VALUE);
    const std::string line = "optixPipelineCreate: maxTraceDepth 3 exceeds the CPU device's limit of 2";
    EXPECT_EQ(refused.log, line);
    EXPECT_NE(context.log().find("[PIPELINE] " + line), std::string::npos) << context.log();
    // Zero is the lower end of the range and is accepted: the limit is checked upwards only.
    EXPECT_EQ(createPipeline(context, {programs.raygen}, 0).result, OPTIX_SUCCESS);
}

TEST_F(Pipeline, RefusesGroupsThatAreDeadOrOfAnotherContext) {
    Context other;
    TestPrograms foreign(other);
    OptixProgramGroupDesc description{};
    // The rest of the description stays zero, which makes this an empty miss group that needs no
    // module.
    description.kind = OPTIX_PROGRAM_GROUP_KIND_MISS;
    const OptixProgramGroupOptions options{};
    OptixProgramGroup destroyed = nullptr;
    ASSERT_EQ(optix().optixProgramGroupCreate(context.handle(), &description, 1, &options, nullptr, nullptr,
                                              &destroyed),
              OPTIX_SUCCESS);
    ASSERT_EQ(optix().optixProgramGroupDestroy(destroyed), OPTIX_SUCCESS);

    // The dead group comes second, so the zero-based index in the log line has to be 1.
    const Creation dead = createPipeline(context, {programs.raygen, destroyed});
    EXPECT_EQ(dead.result, OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(dead.log, "optixPipelineCreate: program group 1 is not a live program group");
    // This group is live, only in the other context, hence a message different from that of a
    // destroyed group.
    const Creation mixed = createPipeline(context, {programs.raygen, foreign.miss});
    EXPECT_EQ(mixed.result, OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(mixed.log, "optixPipelineCreate: program group 1 belongs to another device context");
}

// Each call spoils one argument and keeps the others valid, so a refusal can be traced to that
// argument. Log and log size are null throughout.
TEST_F(Pipeline, RefusesMissingArguments) {
    const OptixPipelineCompileOptions compileOptions = testCompileOptions();
    const OptixPipelineLinkOptions linkOptions{2, OPTIX_COMPILE_DEBUG_LEVEL_FULL};
    const OptixProgramGroup groups[] = {programs.raygen};
    OptixPipeline pipeline = nullptr;
    const OptixDeviceContext c = context.handle();
    EXPECT_EQ(optix().optixPipelineCreate(nullptr, &compileOptions, &linkOptions, groups, 1, nullptr, nullptr,
                                          &pipeline),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixPipelineCreate(c, nullptr, &linkOptions, groups, 1, nullptr, nullptr, &pipeline),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixPipelineCreate(c, &compileOptions, nullptr, groups, 1, nullptr, nullptr, &pipeline),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixPipelineCreate(c, &compileOptions, &linkOptions, nullptr, 1, nullptr, nullptr, &pipeline),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixPipelineCreate(c, &compileOptions, &linkOptions, groups, 0, nullptr, nullptr, &pipeline),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixPipelineCreate(c, &compileOptions, &linkOptions, groups, 1, nullptr, nullptr, nullptr),
              OPTIX_ERROR_INVALID_VALUE);
}

TEST(PipelineLifetime, DestroyingTheContextReleasesItsPipelines) {
    Context context;
    // Declared outside the block so that the handle value is still at hand after the programs are
    // gone.
    OptixPipeline pipeline = nullptr;
    {
        TestPrograms programs(context);
        const Creation created = createPipeline(context, {programs.raygen});
        ASSERT_EQ(created.result, OPTIX_SUCCESS);
        pipeline = created.pipeline;
        // The context goes first, while its pipeline is still live and the programs object has yet
        // to leave its scope.
        ASSERT_EQ(optix().optixDeviceContextDestroy(context.handle()), OPTIX_SUCCESS);
    }
    EXPECT_EQ(optix().optixPipelineDestroy(pipeline), OPTIX_ERROR_INVALID_VALUE);
}

TEST_F(Pipeline, SbtHeadersNameTheirGroupWithoutAPointer) {
    // The spare byte lets the header be packed at first + 1, shifted off whatever alignment the
    // array has.
    unsigned char first[OPTIX_SBT_RECORD_HEADER_SIZE + 1];
    unsigned char again[OPTIX_SBT_RECORD_HEADER_SIZE];
    unsigned char other[OPTIX_SBT_RECORD_HEADER_SIZE];
    ASSERT_EQ(optix().optixSbtRecordPackHeader(programs.miss, first + 1), OPTIX_SUCCESS) << "any alignment";
    ASSERT_EQ(optix().optixSbtRecordPackHeader(programs.miss, again), OPTIX_SUCCESS);
    ASSERT_EQ(optix().optixSbtRecordPackHeader(programs.emptyMiss, other), OPTIX_SUCCESS);
    EXPECT_EQ(std::memcmp(first + 1, again, sizeof(again)), 0) << "a header depends only on its group";
    EXPECT_NE(std::memcmp(again, other, sizeof(again)), 0);

    EXPECT_EQ(optix().optixSbtRecordPackHeader(programs.miss, nullptr), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixSbtRecordPackHeader(nullptr, again), OPTIX_ERROR_INVALID_VALUE);
    // The address is readable memory that even holds a packed header, but it never came from
    // optixProgramGroupCreate.
    EXPECT_EQ(optix().optixSbtRecordPackHeader(reinterpret_cast<OptixProgramGroup>(again), again),
              OPTIX_ERROR_INVALID_VALUE)
        << "a pointer is no group handle";
}

// Everything a launch needs, left alive when the process exits; reachable, so leak checkers
// report nothing.
struct LiveLaunch {
    // The order of the members matters: scene and programs are built from the context, and the SBT
    // from the programs.
    Context context;
    TestScene scene{context};
    TestPrograms programs{context};
    TestSbt sbt = TestSbt::forScene(programs);
};
LiveLaunch* g_liveAtExit = nullptr;

TEST(PipelineExit, TheProcessExitsWithLivePipelinesAfterALaunch) {
    // The statement runs in a child process, so the pointer stays null in the test process. Exit
    // code 0 needs both a successful launch and an exit that survives with these objects alive;
    // the empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            g_liveAtExit = new LiveLaunch;
            const LaunchResult launched =
                launch(g_liveAtExit->programs, g_liveAtExit->sbt,
                       {g_liveAtExit->scene.top.handle, {testRay({0.25f, 0.25f, 0})}});
            std::exit(launched.result == OPTIX_SUCCESS ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qr7test
