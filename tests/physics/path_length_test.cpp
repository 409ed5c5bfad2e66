// How long a path is: path_seg_range (a, b) allows b scatterings, and what the ray leaving the
// last one finds counts, whatever it is. Two closed forms check it:
// - a grey Lambert ball of albedo rho under an environment of radiance 1 shows rho from the
//   first scattering on, constant or textured (the textured one is also sampled at the last
//   vertex, so its weights there must add up to one);
// - from inside a closed grey Lambert ball that emits Le, every scattered ray meets the wall
//   again, so b scatterings show Le (1 + rho + ... + rho^b).
#include "physics_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using qr7test::float3;
using qr7test::float4;
using qr7test::PhysicsScene;

constexpr uint32_t kSize = 24;
constexpr float kAlbedo = 0.5f;
constexpr float3 kGreyAlbedo{kAlbedo, kAlbedo, kAlbedo};
constexpr int kNoRoulette = 64;

// The mean of the middle 6 x 6 pixels, which see the ball in both scenes.
float3 middleMean(const PhysicsScene& scene) {
    const std::vector<float4> image = scene.image();
    double sums[3] = {};
    for (uint32_t y = kSize / 2 - 3; y < kSize / 2 + 3; ++y)
        for (uint32_t x = kSize / 2 - 3; x < kSize / 2 + 3; ++x) {
            const float4 p = image[y * kSize + x];
            sums[0] += p.x;
            sums[1] += p.y;
            sums[2] += p.z;
        }
    return {static_cast<float>(sums[0] / 36), static_cast<float>(sums[1] / 36), static_cast<float>(sums[2] / 36)};
}

void expectGrey(float expected, float3 mean, float tolerance) {
    for (const float channel : {mean.x, mean.y, mean.z})
        EXPECT_NEAR(expected, channel, tolerance * expected);
}


class BallUnderTheEnvironment : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(BallUnderTheEnvironment, ShowsItsAlbedoFromTheFirstScatteringOn) {
    const auto [scatterings, textured] = GetParam();
    PhysicsScene scene({.width = kSize,
                        .height = kSize,
                        .ambient = textured ? float3{0.0f, 0.0f, 0.0f} : float3{1.0f, 1.0f, 1.0f},
                        .miss = "miss.cu::__miss__ambient"});
    if (textured)
        scene.environment(8, 4, std::vector<float4>(32, {1.0f, 1.0f, 1.0f, 1.0f}));
    scene.pathSegments(kNoRoulette, scatterings);
    scene.sphere(scene.material({qr7test::kDiffuse, {}, {{"base_color", kGreyAlbedo}}}), {0.0f, 0.0f, 0.0f}, 1.3f);
    scene.render(64, 8);
    expectGrey(kAlbedo, middleMean(scene), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Physics, BallUnderTheEnvironment, testing::Combine(testing::Values(1, 2), testing::Bool()),
                         [](const testing::TestParamInfo<BallUnderTheEnvironment::ParamType>& info) {
                             return std::to_string(std::get<0>(info.param)) + "Scatterings" +
                                    (std::get<1>(info.param) ? "Textured" : "Constant");
                         });

class InsideAGlowingBall : public testing::TestWithParam<int> {};

TEST_P(InsideAGlowingBall, ShowsOneTermOfTheSeriesPerScattering) {
    const int scatterings = GetParam();
    PhysicsScene scene({.width = kSize, .height = kSize});
    scene.pathSegments(kNoRoulette, scatterings);
    // The emission is the colour times light_emission: Le = rho.
    scene.sphere(scene.material({qr7test::kDiffuse, {{"light_emission", 1.0f}}, {{"base_color", kGreyAlbedo}}}),
                 {0.0f, 0.0f, 0.0f}, 8.0f);
    scene.render(64, 8);
    float series = 0.0f;
    for (int i = 0; i <= scatterings; ++i)
        series += std::pow(kAlbedo, static_cast<float>(i));
    expectGrey(kAlbedo * series, middleMean(scene), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Physics, InsideAGlowingBall, testing::Values(1, 2, 4));

}  // namespace
