// The correction stages and their kernels against the arithmetic they define: pixel tables with
// NaN, negative and above-one values, the texture lookups, the overlay's pixel-to-texel mapping,
// and the denoiser's input pass.
#include "launch_config.h"
#include "postprocessing/correction_stages.h"
#include "postprocessing_kernels.h"
#include "textures/texture.h"

#include <qr7cpu/kernel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quillray {
namespace {

// NaN compares unequal even to itself, so expected tables that contain it have to go through
// expectChannel.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Equal as floats (within 4 ulps), NaN matching NaN.
void expectChannel(float expected, float actual, const char* what, size_t pixel) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << " of pixel " << pixel << ": " << actual;
    else
        EXPECT_FLOAT_EQ(expected, actual) << what << " of pixel " << pixel;
}

void expectPixels(const std::vector<float4>& expected, const std::vector<float4>& actual) {
    // Ends the comparison on a size mismatch, before the loop could index past the shorter vector.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        expectChannel(expected[i].x, actual[i].x, "red", i);
        expectChannel(expected[i].y, actual[i].y, "green", i);
        expectChannel(expected[i].z, actual[i].z, "blue", i);
        expectChannel(expected[i].w, actual[i].w, "alpha", i);
    }
}

// Runs the stage of `kind` over a width x height image on the default stream and reports the
// first error the device recorded.
void applyStage(uint32_t kind, std::vector<float4>& image, uint32_t width, uint32_t height,
                const PostprocessingParams& params) {
    // The device is synchronized before the error check and before the caller reads the image, so
    // that work still pending has finished by then.
    makeCorrectionStage(kind)->apply(image.data(), width, height, nullptr, &params);
    ASSERT_EQ(qr7cpu::cudaSuccess, qr7cpu::cudaDeviceSynchronize());
    ASSERT_EQ(qr7cpu::cudaSuccess, qr7cpu::cudaGetLastError());
}

// A float RGBA texture with linear filtering and clamped addressing, as the library makes them.
std::unique_ptr<Texture> floatTexture(int width, int height, const std::vector<float4>& texels) {
    // Callers put only the sampler into the parameters, so they must keep the returned texture
    // alive until the stage has run. The texel vector has to hold width * height entries.
    auto texture = std::make_unique<Texture>(width, height, 32, 4, 1, 0, nullptr);
    texture->create(texels.data());
    return texture;
}

// A lookup spanning [0, 1] in R over two texels: linear filtering between the texel centres at
// u = 0.25 and 0.75 gives clamp(2u - 0.5, 0, 1). The other channels would give other values.
std::unique_ptr<Texture> rampLookup(float from, float to) {
    // In general the lookup gives from + (to - from) * clamp(2u - 0.5, 0, 1). The other channels
    // run from 0.9 down to 0.1, so reading the wrong component shows up in the result.
    return floatTexture(2, 1, {{from, 0.9f, 0.9f, 0.9f}, {to, 0.1f, 0.1f, 0.1f}});
}

TEST(CorrectionStagesTest, LevelsMapsLowAndHighToZeroAndOneWithoutClamping) {
    PostprocessingParams params;
    params.levels_low = {0.25f, 0.5f, -1.0f};
    // Each channel becomes (value - low) * scale. For the first pixel that is (0.75 - 0.25) * 1 =
    // 0.5, (1 - 0.5) * 4 = 2 and (3 + 1) * 0.5 = 2. The third pixel equals the low bounds and
    // gives 0 throughout. Alpha passes through, even as NaN or 2.
    params.levels_high = {1.25f, 0.75f, 1.0f};  // scale (1, 4, 0.5)
    std::vector<float4> image{{0.75f, 1.0f, 3.0f, 0.3f}, {kNaN, -0.5f, 0.5f, kNaN}, {0.25f, 0.5f, -1.0f, 2.0f}};
    applyStage(1, image, 3, 1, params);
    expectPixels({{0.5f, 2.0f, 2.0f, 0.3f}, {kNaN, -4.0f, 0.75f, kNaN}, {0.0f, 0.0f, 0.0f, 2.0f}}, image);
}

TEST(CorrectionStagesTest, LevelsWithDefaultBoundsLeavesTheImageAndEqualBoundsGiveInfinityOrNaN) {
    PostprocessingParams params;
    std::vector<float4> image{{0.3f, -2.0f, 7.0f, 0.5f}};
    applyStage(1, image, 1, 1, params);
    expectPixels({{0.3f, -2.0f, 7.0f, 0.5f}}, image);

    // The range is now zero wide, and the sign of value - low decides the result: 0.5 - 0.5 = 0
    // over 0 is NaN, 0.25 over 0 is +infinity and -0.25 over 0 is -infinity.
    params.levels_low = params.levels_high = {0.5f, 0.5f, 0.5f};
    image = {{0.5f, 0.75f, 0.25f, 1.0f}};
    applyStage(1, image, 1, 1, params);
    expectPixels({{kNaN, kInf, -kInf, 1.0f}}, image);
}

// Each colour channel becomes pow(value * exposure, 1 / gamma). With gamma 2 and exposure 4,
// 0.0625 turns into 0.25 and then 0.5; with gamma 0.5 and exposure 2, 1.5 turns into 3 and then 9.
// A negative base with the exponent 0.5 has no real result, so -1 becomes NaN. Alpha gets neither
// step.
TEST(CorrectionStagesTest, GammaAppliesExposureThenTheInverseGamma) {
    const struct {
        float gamma, exposure;
        float4 pixel, expected;
    } cases[] = {
        {2.0f, 1.0f, {0.25f, 4.0f, 0.0f, 7.0f}, {0.5f, 2.0f, 0.0f, 7.0f}},
        {2.0f, 1.0f, {-1.0f, kNaN, 1.0f, -3.0f}, {kNaN, kNaN, 1.0f, -3.0f}},
        {2.0f, 4.0f, {1.0f, 0.0625f, 0.25f, 0.5f}, {2.0f, 0.5f, 1.0f, 0.5f}},
        {1.0f, 1.0f, {0.3f, 0.7f, 1.5f, 0.2f}, {0.3f, 0.7f, 1.5f, 0.2f}},
        {0.5f, 2.0f, {0.5f, 1.5f, 0.25f, 1.0f}, {1.0f, 9.0f, 0.25f, 1.0f}},
    };
    for (const auto& c : cases) {
        PostprocessingParams params;
        params.gamma = c.gamma;
        params.exposure = c.exposure;
        std::vector<float4> image{c.pixel};
        applyStage(2, image, 1, 1, params);
        // Names the failing case in the messages of expectPixels, which do not mention the
        // parameters.
        SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << ", exposure " << c.exposure);
        expectPixels({c.expected}, image);
    }
}

TEST(CorrectionStagesTest, GrayToneMapLooksUpEveryExposedChannelInTheFirstComponent) {
    const auto lookup = rampLookup(0.0f, 1.0f);
    PostprocessingParams params;
    params.tonemap_gray_tex = lookup->sampler();
    params.exposure = 0.5f;
    // Exposed values 0.5, 0.375, 2 (clamped to the last texel), -0.5 (the first).
    std::vector<float4> image{{1.0f, 0.75f, 4.0f, 0.6f}, {-1.0f, 0.5f, 0.0f, 0.0f}};
    // The exposed 0.375 reads 2 * 0.375 - 0.5 = 0.25 from the ramp. The second pixel's green is
    // exposed to 0.25, exactly the first texel's centre, and so gives 0. Alpha is neither exposed
    // nor looked up.
    applyStage(3, image, 2, 1, params);
    expectPixels({{0.5f, 0.25f, 1.0f, 0.6f}, {0.0f, 0.0f, 0.0f, 0.0f}}, image);
}

TEST(CorrectionStagesTest, RgbToneMapLooksUpEachChannelInItsOwnTexture) {
    const auto red = rampLookup(0.0f, 1.0f);
    // A falling ramp, so green cannot be mistaken for red: the exposed 0.375 lies a quarter of the
    // way along and gives 1 - 0.25 = 0.75. The blue lookup is flat and gives 0.25 whatever the
    // input.
    const auto green = rampLookup(1.0f, 0.0f);
    const auto blue = rampLookup(0.25f, 0.25f);
    PostprocessingParams params;
    params.tonemap_red_tex = red->sampler();
    params.tonemap_green_tex = green->sampler();
    params.tonemap_blue_tex = blue->sampler();
    params.exposure = 2.0f;
    std::vector<float4> image{{0.25f, 0.1875f, 0.9f, 0.4f}};  // exposed 0.5, 0.375, 1.8
    applyStage(4, image, 1, 1, params);
    expectPixels({{0.5f, 0.75f, 0.25f, 0.4f}}, image);
}

// A 3 x 2 overlay: every texel a different colour and alpha, so a swapped axis shows.
std::vector<float4> overlayTexels() {
    return {{0.5f, 0.25f, 2.0f, 0.0f}, {0.5f, 0.25f, 2.0f, 1.0f}, {0.5f, 0.25f, 2.0f, 0.5f},
            {0.0f, 1.0f, 0.5f, 1.0f},  {4.0f, 0.5f, 0.0f, 0.25f}, {1.0f, 1.0f, 1.0f, 0.0f}};
}

std::vector<float4> overlayImage() {
    // The first three pixels are equal and lie under texels of one colour, so only the texel's
    // alpha sets their results apart. The NaN sits under a texel of alpha 0, where the pixel has
    // to come through unchanged.
    return {{1.0f, 2.0f, 3.0f, 0.5f}, {1.0f, 2.0f, 3.0f, 0.5f}, {1.0f, 2.0f, 3.0f, 0.5f},
            {1.0f, 0.5f, 0.25f, 0.0f}, {1.0f, 2.0f, 4.0f, 1.0f}, {8.0f, -1.0f, kNaN, 0.7f}};
}

TEST(CorrectionStagesTest, AdditiveOverlayDrawsEachTexelOverItsPixelWithItsAlpha) {
    const auto overlay = floatTexture(3, 2, overlayTexels());
    PostprocessingParams params;
    params.overlay_add_tex = overlay->sampler();
    std::vector<float4> image = overlayImage();
    // The blend is pixel * (1 - a) + texel * a. In the middle of the second row a is 0.25, so red
    // is 1 * 0.75 + 4 * 0.25 = 1.75.
    applyStage(6, image, 3, 2, params);
    // Alpha 0 keeps the pixel (NaN included), 1 replaces its colour, between blends; alpha stays.
    expectPixels({{1.0f, 2.0f, 3.0f, 0.5f}, {0.5f, 0.25f, 2.0f, 0.5f}, {0.75f, 1.125f, 2.5f, 0.5f},
                  {0.0f, 1.0f, 0.5f, 0.0f}, {1.75f, 1.625f, 3.0f, 1.0f}, {8.0f, -1.0f, kNaN, 0.7f}},
                 image);
}

TEST(CorrectionStagesTest, MultiplicativeOverlayBlendsTowardsTheProductWithTheTexelsAlpha) {
    const auto overlay = floatTexture(3, 2, overlayTexels());
    PostprocessingParams params;
    params.overlay_mul_tex = overlay->sampler();
    std::vector<float4> image = overlayImage();
    // The blend target here is pixel * texel. The third pixel's blue is 3 with a product of 3 * 2
    // = 6, and alpha 0.5 lands halfway at 4.5.
    applyStage(5, image, 3, 2, params);
    expectPixels({{1.0f, 2.0f, 3.0f, 0.5f}, {0.5f, 0.5f, 6.0f, 0.5f}, {0.75f, 1.25f, 4.5f, 0.5f},
                  {0.0f, 0.5f, 0.125f, 0.0f}, {1.75f, 1.75f, 3.0f, 1.0f}, {8.0f, -1.0f, kNaN, 0.7f}},
                 image);
}

TEST(CorrectionStagesTest, OverlaysSampleAtPixelCentresWhateverTheTextureResolution) {
    // 6 x 4 texels, constant over each 2 x 2 block: pixel (x, y) of a 3 x 2 image samples the
    // centre of block (x, y), so filtering blends equal texels only.
    std::vector<float4> texels(24);
    // The integer divisions give each 2 x 2 block its own coordinates as colour. Pixel (2, 1)
    // samples at u = 2.5 / 3, which is 5 texels from the left and so between texels 4 and 5, both
    // of red 2.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            texels[y * 6 + x] = {float(x / 2), float(y / 2), 0.0f, 1.0f};
    const auto overlay = floatTexture(6, 4, texels);
    PostprocessingParams params;
    params.overlay_add_tex = overlay->sampler();
    // The 9s lie outside the expected range of 0 to 2, so a pixel the stage skipped would fail the
    // checks.
    std::vector<float4> image(6, float4{9.0f, 9.0f, 9.0f, 0.5f});
    applyStage(6, image, 3, 2, params);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(float(i % 3), image[i].x) << "pixel " << i;
        EXPECT_FLOAT_EQ(float(i / 3), image[i].y) << "pixel " << i;
    }
}

TEST(CorrectionStagesTest, TextureStagesWithoutTheirTextureLeaveTheImage) {
    const auto lookup = rampLookup(0.0f, 1.0f);
    PostprocessingParams params;
    // With one of three lookups absent, the RGB stage must leave red and green alone too, not map
    // just the channels it has a texture for.
    params.tonemap_red_tex = params.tonemap_green_tex = lookup->sampler();  // blue missing
    for (const uint32_t kind : {3u, 4u, 5u, 6u}) {
        std::vector<float4> image{{0.5f, 2.0f, -1.0f, 0.5f}};
        applyStage(kind, image, 1, 1, params);
        expectPixels({{0.5f, 2.0f, -1.0f, 0.5f}}, image);
    }
}

TEST(CorrectionStagesTest, ThreadsBeyondThePixelCountWriteNothing) {
    const auto texture = rampLookup(0.5f, 0.5f);
    PostprocessingParams params;
    params.tonemap_gray_tex = params.tonemap_red_tex = params.tonemap_green_tex = params.tonemap_blue_tex =
        params.overlay_add_tex = params.overlay_mul_tex = texture->sampler();
    // Default bounds would leave the pixels at 2, and the check that the last pixel changed needs
    // the levels stage to alter them.
    params.levels_low = {-1.0f, -1.0f, -1.0f};
    const uint32_t count = 300;  // five runs of 64 pixels on a block of eight threads, the last run partial
    for (uint32_t kind = 1; kind <= 6; ++kind) {
        // The stage is told of 300 pixels but the buffer holds 512, so a write past the count
        // lands in memory the test owns and can inspect.
        std::vector<float4> image(512, float4{2.0f, 2.0f, 2.0f, 1.0f});
        applyStage(kind, image, count, 1, params);
        // Checks the last pixel inside the count, the first one beyond it and the end of the
        // buffer: the first must change, the other two must keep their 2.
        EXPECT_NE(2.0f, image[count - 1].x) << "kind " << kind;
        EXPECT_EQ(2.0f, image[count].x) << "kind " << kind;
        EXPECT_EQ(2.0f, image[511].x) << "kind " << kind;
    }
}

TEST(CorrectionStagesTest, AnImageWithoutPixelsLaunchesNothing) {
    PostprocessingParams params;
    for (uint32_t kind = 1; kind <= 6; ++kind) {
        std::vector<float4> image;
        // Nothing is left to compare, so the test rests on applyStage's own checks that the device
        // reports no error for a width of 0.
        applyStage(kind, image, 0, 4, params);
    }
}

TEST(CorrectionStagesTest, KindsSixAndFiveAreTheAdditiveAndTheMultiplicativeOverlay) {
    const struct {
        uint32_t requested, created;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {8, 1}, {9, 1}, {0xFFFFFFFF, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.created, makeCorrectionStage(c.requested)->kind()) << "kind " << c.requested;
    // kind() alone could agree while the classes were swapped, so the dynamic type is checked as
    // well. The temporary stage lives until the end of the statement, long enough for the cast.
    EXPECT_NE(nullptr, dynamic_cast<OverlayMul*>(makeCorrectionStage(5).get()));
    EXPECT_NE(nullptr, dynamic_cast<OverlayAdd*>(makeCorrectionStage(6).get()));
}

TEST(DenoiserInputKernelTest, ExposureAndGammaThenEveryChannelClampedWithNaNBecomingOne) {
    const std::vector<float4> source{{0.25f, 4.0f, 0.0f, 0.3f},
                                     {-1.0f, kNaN, kInf, 1.5f},
                                     {0.0625f, 1.0f, -0.0f, -0.5f},
                                     {0.5f, 0.5f, 0.5f, kNaN}};
    std::vector<float4> destination(4);
    // Supplies the grid and block for four pixels. The kernel is launched directly here, without a
    // correction stage around it.
    const LaunchConfig config = computeBlockSize(4);
    ASSERT_EQ(qr7cpu::cudaSuccess,
              qr7cpu::launchKernel(&_postprocessingGammaDenoiser, qr7cpu::dim3(unsigned(config.grid)),
                                   qr7cpu::dim3(config.block), nullptr, source.data(), destination.data(), 4u,
                                   0.5f, 1.0f));
    // The exponent 0.5 takes square roots of the colours and the factor 1 leaves the exposure
    // neutral: 0.25 gives 0.5, while 4 gives 2 and is clamped to 1. The root of -1 is NaN and so
    // ends as 1. Alpha is clamped but not raised to the power: 0.3 stays, 1.5 becomes 1, -0.5
    // becomes 0 and NaN becomes 1.
    expectPixels({{0.5f, 1.0f, 0.0f, 0.3f},
                  {1.0f, 1.0f, 1.0f, 1.0f},
                  {0.25f, 1.0f, 0.0f, 0.0f},
                  {std::sqrt(0.5f), std::sqrt(0.5f), std::sqrt(0.5f), 1.0f}},
                 destination);
    EXPECT_TRUE(std::isnan(source[1].y)) << "the source stays as it was";
}

}  // namespace
}  // namespace quillray
