// The chain on an instance: what each kind adds, the order stages run in, the setters through the
// exported interface, the textures they take and their resolution by the scene compile.
#include "postprocessing_fixture.h"

#include <quillray7/quillray7.h>

#include <cmath>
#include <string>

namespace quillray {
namespace {

using qr7cpu::float3;

// Drives one instance's post-processing chain through the exported functions and checks the
// stages, parameters and pixels that the tracer then holds. The fixture creates a fresh instance
// for every test. A pixel test sets parameters, adds stages, chooses an image with showUniform and
// launches before it reads the output. Setters write to parameters that belong to the instance,
// not to a single stage, so they may come before or after the stage is added. The texture tests
// loop over one shared table, which holds all six setters to the same rules.
std::vector<uint32_t> chainKinds(const PathTracer& tracer) {
    std::vector<uint32_t> kinds;
    for (const auto& stage : tracer.postprocessingChain())
        kinds.push_back(stage->kind());
    return kinds;
}

// Alpha is left out of the comparison. EXPECT_FLOAT_EQ allows four units in the last place, so
// expected values may be computed with std::sqrt.
void expectColour(const float3& expected, const float4& actual, const char* what) {
    EXPECT_FLOAT_EQ(expected.x, actual.x) << what;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << what;
    EXPECT_FLOAT_EQ(expected.z, actual.z) << what;
}

// A float RGBA texture of the instance, on every device.
uint32_t floatTexture(PathTracer& tracer, uint32_t width, uint32_t height, const std::vector<float4>& texels) {
    // Anything printed while the texture is created fails the test. GoogleTest allows one stdout
    // capture at a time, so callers must not hold one open here.
    testing::internal::CaptureStdout();
    const uint32_t textureId = tracer.setupTexture(width, height, 32, 4, 1, texels.data());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    return textureId;
}

// The exported texture setters with the fields each one sets and its message.
struct TextureSetter {
    // Takes the instance id, then the texture id, and returns 1 on success and 0 on failure.
    uint32_t (*set)(uint32_t, uint32_t);
    // Pointers to members let one loop read the matching field of whichever parameters it holds,
    // as in post.*setter.id.
    uint32_t PostprocessingParams::*id;
    unsigned long long PostprocessingParams::*texture;
    // The bare text; the printed form has "err: " in front and a newline behind.
    const char* message;
};

// The four entries of a row must belong to the same target, because the loops set through the
// first and read back through the next two.
const TextureSetter kTextureSetters[] = {
    {&ApiSetPostprocTonemapGrayTexture, &PostprocessingParams::tonemap_gray_id,
     &PostprocessingParams::tonemap_gray_tex, "TonemapGray texture not found."},
    {&ApiSetPostprocTonemapRedTexture, &PostprocessingParams::tonemap_red_id, &PostprocessingParams::tonemap_red_tex,
     "TonemapRed texture not found."},
    {&ApiSetPostprocTonemapGreenTexture, &PostprocessingParams::tonemap_green_id,
     &PostprocessingParams::tonemap_green_tex, "TonemapGreen texture not found."},
    {&ApiSetPostprocTonemapBlueTexture, &PostprocessingParams::tonemap_blue_id,
     &PostprocessingParams::tonemap_blue_tex, "TonemapBlue texture not found."},
    {&ApiSetPostprocAddTexture, &PostprocessingParams::overlay_add_id, &PostprocessingParams::overlay_add_tex,
     "Add overlay texture not found."},
    {&ApiSetPostprocMulTexture, &PostprocessingParams::overlay_mul_id, &PostprocessingParams::overlay_mul_tex,
     "Mul overlay texture not found."},
};

using PostprocessingChainTest = PostprocessingFixture;

TEST_F(PostprocessingChainTest, EveryKindButTheDenoiserGoesToTheBackAndUnknownKindsAddLevels) {
    for (const uint32_t kind : {2u, 5u, 6u, 0u, 3u, 9u, 4u, 1u, 2u})
        ApiAddPostprocessing(id, kind);
    // The unknown kinds 0 and 9 both turn up as 1, at the positions where they were added. The
    // second 2 stays, so repeated kinds are not merged.
    EXPECT_EQ((std::vector<uint32_t>{2, 5, 6, 1, 3, 1, 4, 1, 2}), chainKinds(*tracer));
}

TEST_F(PostprocessingChainTest, StagesRunInChainOrder) {
    // Levels over [0, 2] halves the image, gamma 2 takes the square root: the order shows.
    const float low[3] = {0, 0, 0}, high[3] = {2, 2, 2};
    ApiSetPostprocLevels(id, low, high);
    ApiSetPostprocGamma(id, 2.0f, 1.0f);
    ApiAddPostprocessing(id, 1);
    ApiAddPostprocessing(id, 2);
    showUniform({0.25f, 1.0f, 4.0f});
    launch(1);
    // For the input 0.25, levels give 0.125 and gamma then 0.354; the other order would give 0.5
    // and then 0.25. The third channel ends at 1.414, so nothing clamps to 1 on the way.
    expectColour({std::sqrt(0.125f), std::sqrt(0.5f), std::sqrt(2.0f)}, pixel(3, 2), "levels, then gamma");

    ApiAddPostprocessing(id, 1);  // levels, gamma, levels
    // Applying the image again restarts the accumulation, so the next launch starts from subframe
    // 0 with the longer chain.
    showUniform({0.25f, 1.0f, 4.0f});
    launch(1);
    expectColour({std::sqrt(0.125f) / 2, std::sqrt(0.5f) / 2, std::sqrt(2.0f) / 2}, pixel(0, 5),
                 "levels, gamma, levels");
}

TEST_F(PostprocessingChainTest, AStageAddedTwiceRunsTwice) {
    ApiSetPostprocGamma(id, 2.0f, 1.0f);
    ApiAddPostprocessing(id, 2);
    ApiAddPostprocessing(id, 2);
    // Both stages read the same gamma: 0.0625 becomes 0.25 and then 0.5, while 16 becomes 4 and
    // then 2. A single run would leave 0.25 and 4.
    showUniform({0.0625f, 1.0f, 16.0f});
    launch(2);
    for (const float4& p : image())
        expectColour({0.5f, 1.0f, 2.0f}, p, "gamma 2, twice");
}

TEST_F(PostprocessingChainTest, GammaAndLevelsSettersKeepTheAccumulation) {
    launch(3);
    ApiSetPostprocGamma(id, 1.8f, 0.5f);
    const float low[3] = {0.1f, 0.2f, 0.3f}, high[3] = {0.7f, 0.8f, 0.9f};
    ApiSetPostprocLevels(id, low, high);
    // A setter that restarted the accumulation, as the texture setters do, would leave 0 here.
    EXPECT_EQ(3u, tracer->accumFrames());
    // This has to refer to the live parameters, because the last two checks expect it to show the
    // second levels call.
    const PostprocessingParams& post = tracer->postprocessingParams();
    EXPECT_EQ(1.8f, post.gamma);
    EXPECT_EQ(0.5f, post.exposure);
    // Gamma and exposure must also reach the launch parameters of every device, not just the
    // instance's own copy.
    for (const DeviceState& state : tracer->states()) {
        EXPECT_EQ(1.8f, state.params.tonemap_gamma);
        EXPECT_EQ(0.5f, state.params.tonemap_exposure);
    }
    EXPECT_EQ(0.1f, post.levels_low.x);
    EXPECT_EQ(0.3f, post.levels_low.z);
    EXPECT_EQ(0.8f, post.levels_high.y);
    EXPECT_EQ(0.9f, post.levels_high.z);
    // A null bound leaves its side alone, so the lower one stays at 0.1, while the upper one takes
    // the values of low and its x drops from 0.7 to 0.1.
    ApiSetPostprocLevels(id, nullptr, low);  // no new lower bound
    EXPECT_EQ(0.1f, post.levels_low.x);
    EXPECT_EQ(0.1f, post.levels_high.x);
}

TEST_F(PostprocessingChainTest, TextureSettersTakeThePrimarysTextureAndRestartTheAccumulation) {
    const uint32_t first = floatTexture(*tracer, 2, 1, {{0, 0, 0, 1}, {1, 1, 1, 1}});
    const uint32_t second = floatTexture(*tracer, 4, 1, std::vector<float4>(4, float4{1, 0, 0, 1}));
    // Each device has its own texture object for an id; the instance's parameters must hold the
    // primary's.
    const unsigned long long secondOnPrimary = tracer->primary().textures.at(second).sampler();
    for (const TextureSetter& setter : kTextureSetters) {
        SCOPED_TRACE(setter.message);
        // Gives the count something to lose: without a finished subframe the check for 0 would
        // pass even if the setter restarted nothing.
        launch(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(1u, setter.set(id, first));
        // The second call must replace the first texture, so both the id and the texture object
        // are checked against the second one.
        EXPECT_EQ(1u, setter.set(id, second));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ(0u, tracer->accumFrames());
        const PostprocessingParams& post = tracer->postprocessingParams();
        EXPECT_EQ(second, post.*setter.id);
        EXPECT_EQ(secondOnPrimary, post.*setter.texture);
    }
}

TEST_F(PostprocessingChainTest, ATextureSetterFailsForAMissingIdAndKeepsThePreviousTexture) {
    const uint32_t textureId = floatTexture(*tracer, 2, 1, {{0, 0, 0, 1}, {1, 1, 1, 1}});
    for (const TextureSetter& setter : kTextureSetters) {
        SCOPED_TRACE(setter.message);
        ASSERT_EQ(1u, setter.set(id, textureId));
        // A copy, not a reference, so that the failing calls below cannot change what they are
        // compared with.
        const PostprocessingParams before = tracer->postprocessingParams();
        // Comes after the successful setter, which puts the count back to 0; the count of 1 must
        // then survive both failures.
        launch(1);
        // Id 0 is looked up like any other: it cannot clear a texture.
        for (const uint32_t missing : {textureId + 1, 0u}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(0u, setter.set(id, missing));
            EXPECT_EQ(std::string("err: ") + setter.message + "\n", testing::internal::GetCapturedStdout());
        }
        EXPECT_EQ(1u, tracer->accumFrames()) << "a failed setter does not restart the accumulation";
        EXPECT_EQ(textureId, tracer->postprocessingParams().*setter.id);
        EXPECT_EQ(before.*setter.texture, tracer->postprocessingParams().*setter.texture);
    }
}

TEST_F(PostprocessingChainTest, UnknownInstancesChangeNothingAndPrintNothing) {
    // The texture exists on the real instance, so the 0 returned below is due to the unknown
    // instance and not to a missing texture.
    const uint32_t textureId = floatTexture(*tracer, 2, 1, {{0, 0, 0, 1}, {1, 1, 1, 1}});
    // The fixture registers one instance per test, so the next id is taken to be free.
    const uint32_t unknown = id + 1;
    const float bounds[3] = {0.5f, 0.5f, 0.5f};
    testing::internal::CaptureStdout();
    ApiAddPostprocessing(unknown, 2);
    ApiAddPostprocessing(unknown, 7);
    ApiSetPostprocGamma(unknown, 3.0f, 3.0f);
    ApiSetPostprocLevels(unknown, bounds, bounds);
    ApiSetPostprocDenoiser(unknown, 7, 1.0f);
    for (const TextureSetter& setter : kTextureSetters)
        EXPECT_EQ(0u, setter.set(unknown, textureId)) << setter.message;
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(tracer->postprocessingChain().empty());
    // Nothing in this test sets a value on the real instance, so 2.2 and 0 are what it started
    // with.
    EXPECT_EQ(2.2f, tracer->postprocessingParams().gamma);
    EXPECT_EQ(0u, tracer->postprocessingParams().overlay_mul_id);
}

TEST_F(PostprocessingChainTest, AToneMapStageSamplesTheTextureItWasGiven) {
    // Two texels of R = 1 and 0: exposed values 0.25 and 0.75 land on their centres.
    const uint32_t lookup = floatTexture(*tracer, 2, 1, {{1, 0, 0, 1}, {0, 0, 0, 1}});
    ApiAddPostprocessing(id, 3);
    showUniform({0.125f, 0.25f, 0.1875f});  // exposed by 2: 0.25, 0.5, 0.375
    // Only the exposure of 2 shows in the expected colours; the gamma of 2.2 has no effect on this
    // stage. The setter keeps the accumulation, so the image chosen above stays valid.
    ApiSetPostprocGamma(id, 2.2f, 2.0f);
    launch(1);
    // Without a texture the stage passes the colour on untouched, not even exposed: 0.125 stays
    // 0.125 instead of becoming 0.25.
    for (const float4& p : image())
        expectColour({0.125f, 0.25f, 0.1875f}, p, "no texture set: the stage waits");
    ASSERT_EQ(1u, ApiSetPostprocTonemapGrayTexture(id, lookup));
    launch(1);
    // The two texel centres lie at 0.25 and 0.75, and R falls linearly from 1 to 0 between them:
    // 0.25 reads 1, 0.5 reads 0.5 and 0.375 reads 0.75. G and B of the texels are 0, so all three
    // channels are looked up in R.
    for (const float4& p : image())
        expectColour({1.0f, 0.5f, 0.75f}, p, "through the lookup");
}

TEST_F(PostprocessingChainTest, TheCompileTakesTheTextureObjectsOfRecreatedTextures) {
    const uint32_t lookup = floatTexture(*tracer, 2, 1, {{1, 0, 0, 1}, {0, 0, 0, 1}});
    ASSERT_EQ(1u, ApiSetPostprocTonemapRedTexture(id, lookup));
    // Two fields share one texture, so the compile has to refresh every field that names the id,
    // not just the first it finds.
    ASSERT_EQ(1u, ApiSetPostprocAddTexture(id, lookup));
    const unsigned long long before = tracer->postprocessingParams().tonemap_red_tex;
    // Another size recreates the texture with a new texture object.
    const std::vector<float4> texels(3, float4{0.5f, 0, 0, 1});
    ASSERT_TRUE(tracer->updateTexture(lookup, 3, 1, texels.data()));
    const unsigned long long recreated = tracer->primary().textures.at(lookup).sampler();
    // If the object had stayed the same, the checks below could not tell a refreshed field from a
    // stale one.
    ASSERT_NE(before, recreated);
    EXPECT_EQ(before, tracer->postprocessingParams().tonemap_red_tex) << "resolved by the compile only";
    ASSERT_TRUE(tracer->compile());
    const PostprocessingParams& post = tracer->postprocessingParams();
    EXPECT_EQ(recreated, post.tonemap_red_tex);
    EXPECT_EQ(recreated, post.overlay_add_tex);
    EXPECT_EQ(0u, post.tonemap_gray_tex) << "fields of id 0 stay as they are";
}

TEST_F(PostprocessingChainTest, ACompileFailsWhenATextureOfTheChainIsGone) {
    const std::vector<float4> texels(2, float4{1, 1, 1, 1});
    const uint32_t addOverlay = floatTexture(*tracer, 2, 1, texels);
    const uint32_t mulOverlay = floatTexture(*tracer, 2, 1, texels);
    const uint32_t other = floatTexture(*tracer, 2, 1, texels);
    // The multiplicative overlay is set first here and also removed first below, so the error
    // naming the additive one can only come from the order of resolving.
    ASSERT_EQ(1u, ApiSetPostprocMulTexture(id, mulOverlay));
    ASSERT_EQ(1u, ApiSetPostprocAddTexture(id, addOverlay));
    ASSERT_TRUE(tracer->compile());
    // A failed update removes a texture; recreating another one makes the next compile resolve.
    testing::internal::CaptureStdout();
    for (const uint32_t gone : {mulOverlay, addOverlay})
        EXPECT_FALSE(tracer->updateTexture(gone, 0x80000000u, 1, texels.data()));
    // This texture is not used by the chain; its new size is there to bring about the resolving.
    ASSERT_TRUE(tracer->updateTexture(other, 1, 1, texels.data()));
    testing::internal::GetCapturedStdout();

    // Filled with 'x' and without a terminator, so the string comparison below works only if the
    // compile writes its own terminating zero.
    std::vector<char> errorText(16384, 'x');
    testing::internal::CaptureStdout();
    // A failed compile has its own code; the fixture expects 0x900 from a failed launch.
    EXPECT_EQ(0x901u, ApiCompile(id, errorText.data()));
    testing::internal::GetCapturedStdout();
    // The additive overlay is resolved before the multiplicative one.
    EXPECT_STREQ("Add overlay texture not found.", errorText.data());
    EXPECT_TRUE(tracer->flags().m_textures_dirty) << "the next compile tries again";
}

}  // namespace
}  // namespace quillray
