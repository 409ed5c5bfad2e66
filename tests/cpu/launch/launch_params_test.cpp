// The launch parameters: copied into the `params` of every module of the pipeline before each
// launch, checked against the variable's size; and the texture table handed to modules, through
// which a program samples a texture object.
#include "launch_support.h"
#include "texture_fixture.h"

#include <qr7cpu/cuda.h>
#include <quillray7/records.h>

#include <gtest/gtest.h>

namespace qr7test {
namespace {

// Rays that end in different modules write the tag they read from their own `params`, so a module
// that was left out would show a wrong tag in its result.
TEST(LaunchParams, EveryModuleOfThePipelineSeesTheParametersOfEachLaunch) {
    Context context;
    TestScene scene(context);
    TestPrograms programs(context);
    const TestSbt sbt = TestSbt::forScene(programs);
    // Closest hit in the launch image, closest hit in the sphere image, miss in the launch image.
    const std::vector<TestRay> rays = {testRay({0.25f, 0.25f, 0}), testRay({TestScene::kSphereX, 0, -5}),
                                       testRay({50, 50, 0})};
    // Two rounds over the same pipeline: a copy made only once would still show 7 in the second
    // round. Neither value is the default tag of LaunchSpec, which is 1.
    for (const unsigned tag : {7u, 8u}) {
        SCOPED_TRACE(tag);
        const LaunchResult launched = launch(programs, sbt, {scene.top.handle, rays, tag});
        ASSERT_EQ(launched.result, OPTIX_SUCCESS) << context.log();
        // Confirms that the three rays reached the intended programs; otherwise the tags would not
        // cover both images.
        EXPECT_EQ(launched.results[0].program, kClosestHitProgram);
        EXPECT_EQ(launched.results[1].program, kClosestHitProgram);
        EXPECT_EQ(launched.results[2].program, kMissProgram);
        for (const TestResult& seen : launched.results)
            EXPECT_EQ(seen.paramsTag, tag);
    }
}

TEST(LaunchParams, ParametersLargerThanTheVariableAreRefused) {
    Context context;
    TestPrograms programs(context, "__raygen__count");
    const TestSbt sbt(programs.raygen, {}, {});
    const size_t variableSize = sizeof(quillray::Params);
    // The buffer really holds the extra byte, so the launch is refused for the size of the
    // parameters and not for reading past an allocation.
    DeviceBuffer params(variableSize + 1);
    EXPECT_EQ(optix().optixLaunch(programs.pipeline(), nullptr, params.address(), variableSize + 1, &sbt.table(), 1, 1,
                                  1),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("the launch parameters (321 bytes) are larger than the variable 'params' of a "
                                 "module (320 bytes)"),
              std::string::npos)
        << context.log();
    LaunchSpec fits;
    // Set explicitly because the spec has no rays, and a width of 0 would mean one launch index
    // per ray, hence none. The launch also shows that the pipeline still works after the refusal.
    fits.size = {1, 1, 1};
    EXPECT_EQ(launch(programs, sbt, fits).result, OPTIX_SUCCESS);
}

TEST(LaunchParams, ParametersOutsideDeviceMemoryAreRefused) {
    Context context;
    TestPrograms programs(context, "__raygen__count");
    const TestSbt sbt(programs.raygen, {}, {});
    const LaunchTestParams onTheHost{};
    // A host address for the parameters fails the call at once, whereas host addresses for table
    // records give a pending error in the launch fault tests.
    EXPECT_EQ(optix().optixLaunch(programs.pipeline(), nullptr, reinterpret_cast<CUdeviceptr>(&onTheHost),
                                  sizeof(onTheHost), &sbt.table(), 1, 1, 1),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_NE(context.log().find("the launch parameters do not lie in device memory"), std::string::npos);
}

TEST(LaunchParams, AProgramSamplesATextureObject) {
    Context context;
    TestPrograms programs(context, "__raygen__sample_texture");
    const TestSbt sbt(programs.raygen, {}, {});
    // Indexed as row, column, channel, with distinct values in the texels so that a wrong one is
    // noticed.
    const unsigned char texels[2][2][4] = {{{10, 20, 30, 40}, {50, 60, 70, 80}}, {{90, 100, 110, 120}, {1, 2, 3, 4}}};
    const qr7cpu::test::TestTexture texture(qr7cpu::test::channelDesc(8, 4), 2, 2, texels, {});
    LaunchSpec spec;
    // The origin's x and y serve as texture coordinates. Times the size 2 they give 0.5 or 1.5,
    // which are texel centres. The third ray reads row 0, column 1 (50); with the axes swapped it
    // would read 90.
    spec.rays = {testRay({0.25f, 0.25f, 0}), testRay({0.75f, 0.75f, 0}), testRay({0.75f, 0.25f, 0})};
    spec.texture = texture.object();
    const LaunchResult launched = launch(programs, sbt, spec);
    ASSERT_EQ(launched.result, OPTIX_SUCCESS) << context.log();
    const qr7cpu::float4 expected[] = {{10, 20, 30, 40}, {1, 2, 3, 4}, {50, 60, 70, 80}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(launched.results[i].texel.x, expected[i].x);
        EXPECT_EQ(launched.results[i].texel.w, expected[i].w);
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(LaunchParams, SamplingADestroyedTextureIsAPendingError) {
    Context context;
    TestPrograms programs(context, "__raygen__sample_texture");
    const TestSbt sbt(programs.raygen, {}, {});
    qr7cpu::cudaTextureObject_t destroyed = 0;
    {
        const unsigned char texel[4] = {1, 2, 3, 4};
        const qr7cpu::test::TestTexture texture(qr7cpu::test::channelDesc(8, 4), 1, 1, texel, {});
        // Only the handle leaves the block; the texture is destroyed at the closing brace, so the
        // launch below samples a handle that was valid once.
        destroyed = texture.object();
    }
    LaunchSpec spec;
    spec.rays = {testRay({0.5f, 0.5f, 0})};
    spec.texture = destroyed;
    const LaunchResult launched = launch(programs, sbt, spec);
    // The faulting sample yields zero and not the old texel value 1.
    EXPECT_EQ(launched.results[0].texel.x, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
}

}  // namespace
}  // namespace qr7test
