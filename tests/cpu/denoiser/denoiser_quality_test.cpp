// The denoiser against clean synthetic scenes: how much it gains over the noisy input at several
// sample counts and guide sets, and what it keeps of the edges between surfaces and of texture.
#include "denoiser_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace qr7test {
namespace {

constexpr unsigned kWidth = 256;
constexpr unsigned kHeight = 192;

struct QualityCase {
    const char* guides;
    Guides use;
    unsigned samplesPerPixel;
    double minGainDb;          // PSNR of the denoised image minus that of the noisy one
    double minContrastKept;    // across surface boundaries; 0: not required
};

// Denoises the scene rendered at each case's sample count (seeds from `seed` on) with its guides.
void expectQuality(const SyntheticScene& scene, std::span<const QualityCase> cases, uint32_t seed) {
    const Context context;
    for (const QualityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.guides << ", " << c.samplesPerPixel << " spp");
        const DenoiserRun run(context, c.use, scene.width, scene.height);
        const std::vector<float4> noisy = renderNoisy(scene, c.samplesPerPixel, seed + c.samplesPerPixel);
        const std::vector<float4> denoised = run.denoise(noisy, scene);
        EXPECT_GE(psnr(denoised, scene.clean) - psnr(noisy, scene.clean), c.minGainDb);
        if (c.minContrastKept > 0.0) {
            EXPECT_GE(boundaryContrastKept(scene, denoised), c.minContrastKept);
        }
    }
}

TEST(DenoiserQuality, GainsOverTheNoisyImageAndKeepsEdges) {
    const QualityCase cases[] = {
        {"albedo and normal", {true, true}, 4, 8.0, 0.95},
        {"albedo and normal", {true, true}, 16, 5.0, 0.95},
        {"albedo and normal", {true, true}, 1024, -0.5, 0.95},
        {"albedo", {true, false}, 4, 8.0, 0.95},
        {"albedo", {true, false}, 16, 5.0, 0.95},
        {"albedo", {true, false}, 1024, -0.5, 0.95},
        // Without guides, edges only stand out from the noise as it fades.
        {"no guide", {false, false}, 4, 5.0, 0.0},
        {"no guide", {false, false}, 16, 5.0, 0.0},
        {"no guide", {false, false}, 1024, -0.5, 0.95},
    };
    expectQuality(makeScene(kWidth, kHeight), cases, 1000);
}

// Neighbours that differ by fine texture or by smooth shading are not noise: a converged image
// keeps both (a filter that took their differences for noise blurred them, 8 dB below the input),
// and a noisy one loses its noise, not its texture.
TEST(DenoiserQuality, KeepsFineTextureAndSmoothShading) {
    const QualityCase cases[] = {
        {"albedo and normal", {true, true}, 16, 10.0, 0.0},
        {"albedo and normal", {true, true}, 1024, 5.0, 0.0},
        {"albedo", {true, false}, 16, 8.0, 0.0},
        {"albedo", {true, false}, 1024, 3.0, 0.0},
    };
    expectQuality(makeTexturedPlane(128, 96), cases, 2000);
}

double displayLuminance(const float4& c) { return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z; }

// Pixels the denoiser made brighter than the clean image by more than `margin` in display
// luminance where the noisy image was not: specks of the filter's own making.
size_t specksAdded(const std::vector<float4>& noisy, const std::vector<float4>& denoised,
                   const std::vector<float4>& clean, double margin) {
    size_t specks = 0;
    for (size_t p = 0; p < clean.size(); ++p) {
        const double limit = displayLuminance(clean[p]) + margin;
        specks += displayLuminance(denoised[p]) > limit && displayLuminance(noisy[p]) <= limit;
    }
    return specks;
}

// Albedos with a channel near zero: a filter that divides the light by the albedo guide must not
// turn the noise of that channel, or the step where it stops dividing, into bright specks along
// the colours where the channel vanishes.
TEST(DenoiserQuality, AddsNoSpecksWhereAnAlbedoChannelNearlyVanishes) {
    const SyntheticScene scene = makeColormappedBalls(240, 160);
    const Context context;
    const struct {
        const char* name;
        Guides use;
    } guideSets[] = {{"albedo and normal", {true, true}}, {"albedo", {true, false}}, {"no guide", {false, false}}};
    for (const auto& guides : guideSets)
        for (const uint32_t seed : {3000u, 3001u}) {
            SCOPED_TRACE(testing::Message() << guides.name << ", seed " << seed);
            const DenoiserRun run(context, guides.use, scene.width, scene.height);
            const std::vector<float4> noisy = renderNoisy(scene, 16, seed);
            const std::vector<float4> denoised = run.denoise(noisy, scene);
            EXPECT_EQ(specksAdded(noisy, denoised, scene.clean, 48.0 / 255.0), 0u);
            EXPECT_GE(psnr(denoised, scene.clean), psnr(noisy, scene.clean));
        }
}

}  // namespace
}  // namespace qr7test
