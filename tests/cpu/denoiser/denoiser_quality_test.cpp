// The denoiser against the clean synthetic scene: how much it gains over the noisy input at
// several sample counts and guide sets, and what it keeps of the edges between surfaces.
#include "denoiser_support.h"

#include <gtest/gtest.h>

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
    const SyntheticScene scene = makeScene(kWidth, kHeight);
    const Context context;
    for (const QualityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.guides << ", " << c.samplesPerPixel << " spp");
        const DenoiserRun run(context, c.use, kWidth, kHeight);
        const std::vector<float4> noisy = renderNoisy(scene, c.samplesPerPixel, 1000 + c.samplesPerPixel);
        const std::vector<float4> denoised = run.denoise(noisy, scene);
        EXPECT_GE(psnr(denoised, scene.clean) - psnr(noisy, scene.clean), c.minGainDb);
        EXPECT_GE(boundaryContrastKept(scene, denoised), c.minContrastKept);
    }
}

}  // namespace
}  // namespace qr7test
