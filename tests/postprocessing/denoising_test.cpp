// The denoiser stage at work on the CPU device's denoiser: its input, the guides it is created
// with, when it is created and set up again, the failures of its checked calls, and its release.
#include "denoiser_fixture.h"

namespace quillray {
namespace {

// Launches enough frames for the denoiser to run and checks its output, its options and its
// handle. Four frames are needed after the stage is added: the OptiX denoiser is created in the
// fourth and then reused until the guides change, which creates a new one, or the size changes,
// which only sets it up again. Blend 1 returns the denoiser's input, so exact colours can be
// checked; blend 0 returns the denoised image. The later fixtures inject one failure at a chosen
// call, which also reveals whether that call was made.
TEST_F(DenoiserTest, FromTheFourthFrameItDenoisesTheExposedGammaCorrectedClampedImage) {
    addDenoiser(1.0f);  // blend 1 hands back the denoiser's input
    launch(4);
    EXPECT_NE(nullptr, frontDenoiser(*tracer).handle());
    for (uint32_t row = 0; row < kHeight; ++row)
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Negative and NaN values become 1, as do values above 1.
            expectColour(even(x, row) ? float3{0.5f, 1.0f, 1.0f} : float3{0.25f, std::sqrt(0.5f), 1.0f},
                         pixel(x, row), "pixel " + std::to_string(x) + ", " + std::to_string(row));
            EXPECT_EQ(1.0f, pixel(x, row).w);
        }
}

TEST_F(DenoiserTest, WithBlendZeroTheDenoisedImageReplacesTheInput) {
    addDenoiser(0.0f);
    launch(4);
    // To a denoiser a checkerboard is noise: it comes back changed, within [0, 1].
    bool changed = false;
    // One pixel with a different red is enough to count as changed, but every colour channel must
    // be within range. A NaN would fail both range checks, since its comparisons are false.
    for (uint32_t row = 0; row < kHeight; ++row)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const float4 p = pixel(x, row);
            const float input = even(x, row) ? 0.5f : 0.25f;
            changed = changed || p.x != input;
            for (const float c : {p.x, p.y, p.z}) {
                EXPECT_LE(0.0f, c);
                EXPECT_GE(1.0f, c);
            }
        }
    EXPECT_TRUE(changed);
}

TEST_F(DenoiserTest, ItIsGuidedByTheImagesTheInstanceGathers) {
    const struct {
        uint32_t kind;
        bool saveAlbedo, saveNormals;
        unsigned guideAlbedo, guideNormal;
    } cases[] = {
        {3, false, false, 1, 0}, {7, false, false, 1, 1}, {1, false, false, 0, 0},
        {3, false, true, 1, 1},  {1, true, false, 1, 0},  {1, false, true, 0, 0},  // normals need albedo
    };
    // Each case gets an instance of its own, so no guides or denoiser carry over from the case
    // before. Kind 3 with saved normals gets both guides; kind 1 with saved normals alone gets
    // none.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", saving albedo " << c.saveAlbedo << ", normals "
                                        << c.saveNormals);
        const uint32_t instance = createInstance();
        PathTracer& other = *InstanceRegistry::get().find(instance);
        // Set before the denoiser is added, because that is when the requested kind becomes the
        // active one.
        ApiSetPostprocDenoiser(instance, c.kind, 0.0f);
        ApiSetSaveAlbedoState(instance, c.saveAlbedo);
        ApiSetSaveNormalsState(instance, c.saveNormals);
        ApiAddPostprocessing(instance, 7);
        ASSERT_EQ(0u, other.launch(4, 1000));
        const Denoiser& denoiser = frontDenoiser(other);
        EXPECT_EQ(c.guideAlbedo, denoiser.options().guideAlbedo);
        EXPECT_EQ(c.guideNormal, denoiser.options().guideNormal);
        InstanceRegistry::get().destroy(instance);
    }
}

TEST_F(DenoiserTest, ReleasingAnInstanceThatDenoisedReportsNothing) {
    addDenoiser(0.0f);
    launch(4);
    testing::internal::CaptureStderr();
    InstanceRegistry::get().destroy(id);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// OptiX fails the second creation of a denoiser: a test sees exactly when one is created.
class DenoiserRecreationTest : public DenoiserTest {
protected:
    void SetUp() override {
        // The number after # selects the call that fails, and 7001 is the code of
        // OPTIX_ERROR_INVALID_VALUE. The first creation succeeds, so this error proves that a
        // second one was attempted.
        setenv("QUILLRAY_OPTIX_FAULTS", "optixDenoiserCreate@0#2=7001", 1);
        DenoiserTest::SetUp();
    }
};

TEST_F(DenoiserRecreationTest, NewGuidesRecreateTheDenoiserAtTheNextFrame) {
    // Kind 1 asks for no guides, so saving albedo later really changes the set. It has to come
    // before addDenoiser, which passes on the kind it finds in the parameters.
    ApiSetPostprocDenoiser(id, 1, 0.0f);
    addDenoiser(0.0f);
    launch(4);
    // Creating a denoiser again here would already meet the injected failure.
    launch(1);  // the same guides: the same denoiser
    EXPECT_EQ(0u, frontDenoiser(*tracer).options().guideAlbedo);
    ApiSetSaveAlbedoState(id, 1);
    const std::string error = launchError(1);
    EXPECT_EQ(0u, error.rfind("OPTIX_ERROR_INVALID_VALUE: Optix call 'optixDenoiserCreate(m_context, "
                              "OPTIX_DENOISER_MODEL_KIND_LDR, &m_options, &m_denoiser)' failed: "
                              "src/postprocessing/denoiser.cpp:",
                              0))
        << error;
    EXPECT_EQ(nullptr, frontDenoiser(*tracer).handle()) << "a failed creation leaves no denoiser";
    // The options hold the new guides although the creation failed, so comparing guides alone
    // would not trigger another attempt; the missing handle has to count as well.
    EXPECT_EQ(1u, frontDenoiser(*tracer).options().guideAlbedo);
    launch(1);
    EXPECT_NE(nullptr, frontDenoiser(*tracer).handle()) << "the next frame creates it";
}

// OptiX fails the second setup of a denoiser.
class DenoiserSetupTest : public DenoiserTest {
protected:
    void SetUp() override {
        setenv("QUILLRAY_OPTIX_FAULTS", "optixDenoiserSetup@0#2=7001", 1);
        DenoiserTest::SetUp();
    }
};

TEST_F(DenoiserSetupTest, AResizeSetsTheSameDenoiserUpAgain) {
    addDenoiser(0.0f);
    launch(4);
    launch(1);  // the same size: no new setup
    // Kept to show that a resize leaves the denoiser itself alone and repeats only its setup,
    // unlike a change of guides.
    const OptixDenoiser created = frontDenoiser(*tracer).handle();
    tracer->resize(2 * kWidth, kHeight);
    const std::string error = launchError(4);
    EXPECT_EQ(0u, error.rfind("OPTIX_ERROR_INVALID_VALUE: Optix call 'optixDenoiserSetup(m_denoiser, stream, "
                              "m_width, m_height, m_d_stateDenoiser, m_sizesDenoiser.stateSizeInBytes, "
                              "m_d_scratchDenoiser, m_sizesDenoiser.withoutOverlapScratchSizeInBytes)' failed: "
                              "src/postprocessing/denoiser.cpp:",
                              0))
        << error;
    EXPECT_EQ(created, frontDenoiser(*tracer).handle());
    // The new width is stored even though the setup failed, so the retry in the next frame cannot
    // depend on a difference in size alone.
    EXPECT_EQ(2 * kWidth, frontDenoiser(*tracer).width());
    launch(1);  // the failed setup is tried again
}

// Every checked call of a denoising frame, failed once: the launch reports the call, the next
// frame denoises.
struct CallFailure {
    // The environment variable that takes the fault: one serves the OptiX calls, the other the
    // CUDA calls.
    const char* variable;
    const char* fault;
    // The start of the expected error, ending before the source location, which the test looks for
    // separately.
    const char* message;
};

class DenoiserCallFailureTest : public DenoiserTest, public testing::WithParamInterface<CallFailure> {
protected:
    void SetUp() override {
        // Set before the base SetUp, so the fault is in place for everything the fixture does from
        // there on.
        setenv(GetParam().variable, GetParam().fault, 1);
        DenoiserTest::SetUp();
    }
};

TEST_P(DenoiserCallFailureTest, TheLaunchFailsWithTheCallAndTheNextOneDenoises) {
    addDenoiser(1.0f);
    // The fourth frame is the first to denoise, so it is the one that reaches the failing call.
    const std::string error = launchError(4);
    EXPECT_EQ(0u, error.rfind(GetParam().message, 0)) << error;
    EXPECT_NE(std::string::npos, error.find("src/postprocessing/denoiser.cpp:")) << error;
    launch(1);
    EXPECT_NE(nullptr, frontDenoiser(*tracer).handle());
    // Sample row 0 is at the bottom, so this pixel has the even colour: (0.25, 4, -1) gives (0.5,
    // 2, NaN) at gamma 2 and (0.5, 1, 1) once clamped. Blend 1 returns exactly that input.
    expectColour({0.5f, 1.0f, 1.0f}, pixel(0, kHeight - 1), "the next frame");
}

// The two allocation faults start at #2, because the first counted cuMemAlloc is the intensity's,
// made when the denoiser is added and not during a launch. The messages quote the source text of
// the calls, so a renamed member or argument in the denoiser must be changed here too.
const CallFailure kCallFailures[] = {
    {"QUILLRAY_OPTIX_FAULTS", "optixDenoiserCreate@0#1=7001",
     "OPTIX_ERROR_INVALID_VALUE: Optix call 'optixDenoiserCreate(m_context, OPTIX_DENOISER_MODEL_KIND_LDR, "
     "&m_options, &m_denoiser)' failed: "},
    {"QUILLRAY_OPTIX_FAULTS", "optixDenoiserComputeMemoryResources@0#1=7001",
     "OPTIX_ERROR_INVALID_VALUE: Optix call 'optixDenoiserComputeMemoryResources(m_denoiser, m_width, m_height, "
     "&m_sizesDenoiser)' failed: "},
    {"QUILLRAY_CPU_FAULTS", "cuMemAlloc@0#2=2",
     "CUDA call ((cudaError)cuMemAlloc(&m_d_stateDenoiser, m_sizesDenoiser.stateSizeInBytes) ) failed with error: "
     "'out of memory' ("},
    {"QUILLRAY_CPU_FAULTS", "cuMemAlloc@0#3=2",
     "CUDA call ((cudaError)cuMemAlloc(&m_d_scratchDenoiser, m_sizesDenoiser.withoutOverlapScratchSizeInBytes) ) "
     "failed with error: 'out of memory' ("},
    {"QUILLRAY_OPTIX_FAULTS", "optixDenoiserSetup@0#1=7001",
     "OPTIX_ERROR_INVALID_VALUE: Optix call 'optixDenoiserSetup(m_denoiser, stream, m_width, m_height, "
     "m_d_stateDenoiser, m_sizesDenoiser.stateSizeInBytes, m_d_scratchDenoiser, "
     "m_sizesDenoiser.withoutOverlapScratchSizeInBytes)' failed: "},
    {"QUILLRAY_OPTIX_FAULTS", "optixDenoiserComputeIntensity@0#1=7001",
     "OPTIX_ERROR_INVALID_VALUE: Optix call 'optixDenoiserComputeIntensity(m_denoiser, stream, &layers[0].input, "
     "m_paramsDenoiser.hdrIntensity, m_d_scratchDenoiser, m_sizesDenoiser.withoutOverlapScratchSizeInBytes)' "
     "failed: "},
    {"QUILLRAY_OPTIX_FAULTS", "optixDenoiserInvoke@0#1=7001",
     "OPTIX_ERROR_INVALID_VALUE: Optix call 'optixDenoiserInvoke(m_denoiser, stream, &m_paramsDenoiser, "
     "m_d_stateDenoiser, m_sizesDenoiser.stateSizeInBytes, &guideLayer, layers.data(), "
     "static_cast<unsigned int>(layers.size()), 0, 0, m_d_scratchDenoiser, "
     "m_sizesDenoiser.withoutOverlapScratchSizeInBytes)' failed: "},
};

// Runs the test once for each row, so a further checked call is covered by adding its row to the
// table.
INSTANTIATE_TEST_SUITE_P(EveryCall, DenoiserCallFailureTest, testing::ValuesIn(kCallFailures));

}  // namespace
}  // namespace quillray
