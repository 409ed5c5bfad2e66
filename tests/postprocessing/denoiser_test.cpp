// The denoiser stage on an instance, before it denoises: its place in the chain, the guide buffers
// its kind needs, exposure and gamma alone for the first frames, a failed construction, release.
#include "denoiser_fixture.h"

namespace quillray {
namespace {

// Drives the denoiser stage through the Api calls and the instance's variables, then reads back
// the chain, the parameters and the guide buffers. A requested kind is kept in denoiser_kind;
// active_denoiser_kind takes it over when a denoiser is added, or when the variable changes while
// one is in the chain, and the guide buffers follow the active kind. In these tests kind 3 gathers
// albedo, 7 albedo and normals, and 1 neither.
TEST_F(DenoiserTest, ItGoesToTheFrontOfTheChainAndGathersAlbedoForTheDefaultKind) {
    expectGuideBuffers(*tracer, false, false);
    ApiAddPostprocessing(id, 2);
    ApiAddPostprocessing(id, 6);
    ApiAddPostprocessing(id, 7);
    // The chain holds pointers to its stages, so this address still identifies the first denoiser
    // after another one is put in front of it.
    const Postprocessing* first = tracer->postprocessingChain().front().get();
    ApiAddPostprocessing(id, 7);
    const auto& chain = tracer->postprocessingChain();
    ASSERT_EQ(4u, chain.size());
    EXPECT_EQ(7u, chain[0]->kind());
    EXPECT_NE(first, chain[0].get()) << "a later denoiser goes in front of the first";
    EXPECT_EQ(first, chain[1].get());
    EXPECT_EQ(2u, chain[2]->kind());
    EXPECT_EQ(6u, chain[3]->kind());
    EXPECT_EQ(3u, tracer->postprocessingParams().active_denoiser_kind);
    expectGuideBuffers(*tracer, true, false);
}

TEST_F(DenoiserTest, TheRequestedKindTakesEffectWhenADenoiserIsAdded) {
    // This 7 is a denoiser kind, the one with both guides; the 7 given to ApiAddPostprocessing is
    // the stage number of the denoiser. The two are unrelated.
    ApiSetPostprocDenoiser(id, 7, 0.25f);
    const PostprocessingParams& post = tracer->postprocessingParams();
    EXPECT_EQ(7u, post.denoiser_kind);
    EXPECT_EQ(0.25f, post.denoiser_blend);
    EXPECT_EQ(0u, post.active_denoiser_kind);
    expectGuideBuffers(*tracer, false, false);
    ApiAddPostprocessing(id, 7);
    EXPECT_EQ(7u, post.active_denoiser_kind);
    expectGuideBuffers(*tracer, true, true);
    ApiSetPostprocDenoiser(id, 1, 0.75f);
    EXPECT_EQ(0.75f, post.denoiser_blend);
    EXPECT_EQ(7u, post.active_denoiser_kind) << "the blend changes at once, the kind does not";
    expectGuideBuffers(*tracer, true, true);
}

TEST_F(DenoiserTest, TheDenoiserKindVariableMovesTheActiveKindAndItsBuffers) {
    ApiAddPostprocessing(id, 7);
    // Unlike ApiSetPostprocDenoiser, the variable changes the active kind of a denoiser already in
    // the chain, and the buffers grow or shrink with it.
    tracer->applyVariables(denoiserKind(7), VariableMode::Update);
    EXPECT_EQ(7u, tracer->postprocessingParams().active_denoiser_kind);
    expectGuideBuffers(*tracer, true, true);
    tracer->applyVariables(denoiserKind(1), VariableMode::Update);
    EXPECT_EQ(1u, tracer->postprocessingParams().active_denoiser_kind);
    expectGuideBuffers(*tracer, false, false);
}

TEST_F(DenoiserTest, WithoutADenoiserTheKindVariableOnlyChangesTheRequest) {
    tracer->applyVariables(denoiserKind(7), VariableMode::Update);
    EXPECT_EQ(7u, tracer->postprocessingParams().denoiser_kind);
    EXPECT_EQ(0u, tracer->postprocessingParams().active_denoiser_kind);
    expectGuideBuffers(*tracer, false, false);
}

TEST_F(DenoiserTest, TheFirstThreeFramesGetExposureAndGammaOnlyUnclamped) {
    addDenoiser(0.0f);
    for (uint32_t frames = 1; frames <= 3; ++frames) {
        launch(1);
        ASSERT_EQ(frames, tracer->postprocessingParams().frame_count);
        // With gamma 2 the even colour (0.25, 4, -1) gives (0.5, 2, NaN). The 2 and the NaN show
        // that the clamped denoiser input is not used yet.
        for (uint32_t row = 0; row < kHeight; ++row)
            for (uint32_t x = 0; x < kWidth; ++x)
                expectColour(even(x, row) ? float3{0.5f, 2.0f, kNaN} : float3{0.25f, std::sqrt(0.5f), kNaN},
                             pixel(x, row), "frame " + std::to_string(frames));
        EXPECT_EQ(nullptr, frontDenoiser(*tracer).handle()) << "no OptiX denoiser yet";
    }
}

TEST_F(DenoiserTest, ReleasingAnInstanceWithADenoiserReportsNothing) {
    ApiAddPostprocessing(id, 7);
    testing::internal::CaptureStderr();
    InstanceRegistry::get().destroy(id);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

class DenoiserConstructionTest : public DenoiserTest {
protected:
    void SetUp() override {
        // Makes the first counted cuMemAlloc fail with code 2, out of memory. The test expects
        // that call to be the intensity's, so a counted allocation placed before it would move the
        // fault.
        setenv("QUILLRAY_CPU_FAULTS", "cuMemAlloc@0#1=2", 1);
        DenoiserTest::SetUp();
    }
};

TEST_F(DenoiserConstructionTest, AFailedAllocationOfTheIntensityLeavesTheChainUnchanged) {
    ApiAddPostprocessing(id, 2);
    testing::internal::CaptureStdout();
    ApiAddPostprocessing(id, 7);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Finding the text at position 0 means the output starts with it. It stops before the line
    // number, but quotes the call's source text, so renaming an argument there changes this
    // string.
    EXPECT_EQ(0u, printed.rfind("err: CUDA call ((cudaError)cuMemAlloc(&m_paramsDenoiser.hdrIntensity, "
                                "sizeof(float)) ) failed with error: 'out of memory' "
                                "(src/postprocessing/denoiser.cpp:",
                                0))
        << printed;
    ASSERT_EQ(1u, tracer->postprocessingChain().size());
    EXPECT_EQ(2u, tracer->postprocessingChain().front()->kind());
    ApiAddPostprocessing(id, 7);
    EXPECT_EQ(2u, tracer->postprocessingChain().size()) << "only the first allocation fails";
}

}  // namespace
}  // namespace quillray
