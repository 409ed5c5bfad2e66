// The denoiser stage on an instance: its place in the chain, the guide buffers its kind needs,
// exposure and gamma alone for the first frames, the guides it is created with, when it is created
// and set up again, the failures of its checked calls, and its release.
#include "postprocessing/denoiser.h"
#include "postprocessing_fixture.h"

#include <cmath>
#include <limits>
#include <string>

namespace quillray {
namespace {

using qr7cpu::float3;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

const Denoiser& frontDenoiser(const PathTracer& tracer) {
    return dynamic_cast<const Denoiser&>(*tracer.postprocessingChain().front());
}

// Full size when gathered, one pixel otherwise; per-sample sums on every device exactly then.
void expectGuideBuffers(PathTracer& tracer, bool albedo, bool normals) {
    EXPECT_EQ(albedo ? int(PostprocessingFixture::kWidth) : 1, tracer.albedoBuffer().width());
    EXPECT_EQ(normals ? int(PostprocessingFixture::kWidth) : 1, tracer.normalBuffer().width());
    for (const DeviceState& state : tracer.states()) {
        EXPECT_EQ(albedo, state.d_albedo_accum != 0) << "device " << state.device_idx;
        EXPECT_EQ(normals, state.d_normal_accum != 0) << "device " << state.device_idx;
        EXPECT_EQ(albedo, state.params.albedo_accum != nullptr) << "device " << state.device_idx;
        EXPECT_EQ(normals, state.params.normal_accum != nullptr) << "device " << state.device_idx;
    }
}

void expectColour(const float3& expected, const float4& actual, const std::string& what) {
    const float e[3] = {expected.x, expected.y, expected.z}, a[3] = {actual.x, actual.y, actual.z};
    for (int c = 0; c < 3; ++c) {
        if (std::isnan(e[c]))
            EXPECT_TRUE(std::isnan(a[c])) << what << ", channel " << c << ": " << a[c];
        else
            EXPECT_FLOAT_EQ(e[c], a[c]) << what << ", channel " << c;
    }
}

SceneVariables denoiserKind(int32_t kind) {
    SceneVariables variables;
    variables.ints["denoiser_kind"] = kind;
    return variables;
}

class DenoiserTest : public PostprocessingFixture {
protected:
    // The image of the checker programs, exposed by 1 and at gamma 2: the raw values give NaN,
    // above-one and negative results.
    const float3 kEven{0.25f, 4.0f, -1.0f};
    const float3 kOdd{0.0625f, 0.5f, kNaN};

    // Whether output pixel (x, row) shows the even colour: the gather puts sample row 0 at the
    // bottom of the image.
    static bool even(uint32_t x, uint32_t row) { return (x + kHeight - 1 - row) % 2 == 0; }

    void addDenoiser(float blend) {
        ApiSetPostprocGamma(id, 2.0f, 1.0f);
        ApiSetPostprocDenoiser(id, tracer->postprocessingParams().denoiser_kind, blend);
        ApiAddPostprocessing(id, 7);
        ASSERT_EQ(1u, tracer->postprocessingChain().size());
        showImage(kEven, kOdd);
    }
};

TEST_F(DenoiserTest, ItGoesToTheFrontOfTheChainAndGathersAlbedoForTheDefaultKind) {
    expectGuideBuffers(*tracer, false, false);
    ApiAddPostprocessing(id, 2);
    ApiAddPostprocessing(id, 6);
    ApiAddPostprocessing(id, 7);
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
        setenv("QUILLRAY_CPU_FAULTS", "cuMemAlloc@0#1=2", 1);
        DenoiserTest::SetUp();
    }
};

TEST_F(DenoiserConstructionTest, AFailedAllocationOfTheIntensityLeavesTheChainUnchanged) {
    ApiAddPostprocessing(id, 2);
    testing::internal::CaptureStdout();
    ApiAddPostprocessing(id, 7);
    const std::string printed = testing::internal::GetCapturedStdout();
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
