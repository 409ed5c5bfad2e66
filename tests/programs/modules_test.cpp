// The per-device module registry over real module images.
#include "foundation/exception.h"
#include "programs/ptx_lookup.h"
#include "render/path_tracer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace quillray {
namespace {

// Runs the module registry of a two-device tracer on real images and on the built-in curve
// modules. A module is kept per device under its name without the extension, so later requests get
// the first handle back whatever text they bring. The tests also cover a failed creation, repeated
// destruction and the options a registry has before it meets any device.
class ModulesTest : public testing::Test {
protected:
    void SetUp() override {
        // The last argument replaces a value already in the environment. It must be set before the
        // tracer is built, because the tests index devices 0 and 1.
        setenv("QUILLRAY_CPU_DEVICES", "2", 1);
        testing::internal::CaptureStdout();
        tracer = std::make_unique<PathTracer>(8, 8, 0, SceneVariables{}, std::vector<uint32_t>{}, 0);
        testing::internal::GetCapturedStdout();
    }
    Modules& modules(size_t device) { return tracer->states()[device].modules; }

    std::unique_ptr<PathTracer> tracer;
};

TEST_F(ModulesTest, OneModulePerKeyAndDevice) {
    const std::string image = loadPtx("dummy7_chit.cu");
    const OptixModule first = modules(0).getModule("dummy7_chit.cu", image);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, modules(0).getModule("dummy7_chit.ptx", "the text is not looked at again"));
    // An empty text would fail to compile, as the next test shows, so an equal handle proves that
    // the lookup by name comes before any use of the text.
    EXPECT_EQ(first, modules(0).getModule("dummy7_chit.ir", ""));
    const OptixModule other = modules(1).getModule("dummy7_chit.cu", image);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(first, other) << "each device loads its own copy";
    EXPECT_NE(first, modules(0).getModule("dummy7_isec.cu", loadPtx("dummy7_isec.cu")));
}

TEST_F(ModulesTest, FailedCreationQuotesTheCallWithTheLogAndRegistersNothing) {
    try {
        modules(0).getModule("empty.cu", "");
        FAIL() << "an empty image is no module";
    } catch (const sutil::Exception& error) {
        const std::string text = error.what();
        // Position 0 means the message starts with this text; the source line number that follows
        // is left open.
        EXPECT_EQ(0u, text.find("OPTIX_ERROR_INVALID_PTX: Optix call 'optixModuleCreateFromPTX( m_context, "
                                "&m_module_compile_options, &m_pipeline_compile_options, ptx.data(), ptx.size(), "
                                "log, &sizeof_log, &mnew )' failed: src/programs/modules.cpp:"))
            << text;
        EXPECT_NE(std::string::npos, text.find(")\nLog:\n")) << text;
        EXPECT_NE(std::string::npos, text.find("empty")) << text;
        EXPECT_EQ('\n', text.back());
    }
    // The same name now succeeds with a valid image, which it could not if the failed attempt had
    // left an entry behind.
    EXPECT_NE(nullptr, modules(0).getModule("empty.cu", loadPtx("dummy7_chit.cu"))) << "nothing was registered";
}

TEST_F(ModulesTest, BuiltinCurveModulesByKind) {
    const OptixModule linear = modules(0).bsplineModule(KindCurvesLinear);
    ASSERT_NE(nullptr, linear);
    EXPECT_EQ(linear, modules(0).bsplineModule(14)) << "kind 14 is linear too";
    const OptixModule quadratic = modules(0).bsplineModule(KindBSplineQuadratic);
    const OptixModule cubic = modules(0).bsplineModule(KindBSplineCubic);
    EXPECT_NE(nullptr, quadratic);
    EXPECT_NE(nullptr, cubic);
    EXPECT_NE(quadratic, cubic);
    EXPECT_EQ(cubic, modules(0).bsplineModule(KindBSplineCubic));
    // Kinds without a built-in curve module yield null instead of an exception.
    for (const uint32_t kind : {0u, 1u, 10u, 15u, 127u})
        EXPECT_EQ(nullptr, modules(0).bsplineModule(kind)) << kind;
}

TEST_F(ModulesTest, DestroyIsHarmlessWhenRepeated) {
    modules(1).getModule("dummy7_chit.cu", loadPtx("dummy7_chit.cu"));
    modules(1).bsplineModule(KindBSplineCubic);
    // Device 1 holds an image module and a curve module here, so the first call has something to
    // release and the second finds it already released.
    EXPECT_NO_THROW(modules(1).destroy());
    EXPECT_NO_THROW(modules(1).destroy());
    EXPECT_NO_THROW(modules(0).destroy());
}

TEST(ModulesWithoutContextTest, PipelineOptionsAtConstruction) {
    // No tracer or device context exists here, so these values can come only from the constructor.
    const Modules modules;
    const OptixPipelineCompileOptions& options = modules.pipelineCompileOptions();
    EXPECT_EQ(0, options.usesMotionBlur);
    EXPECT_EQ(2u, options.traversableGraphFlags);
    EXPECT_EQ(4, options.numPayloadValues);
    EXPECT_EQ(6, options.numAttributeValues);
    EXPECT_STREQ("params", options.pipelineLaunchParamsVariableName);
    EXPECT_EQ(0u, options.usesPrimitiveTypeFlags);
}

}  // namespace
}  // namespace quillray
