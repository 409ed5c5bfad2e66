// Ray offsets follow the scene's scale: one scene built at two sizes, with the default
// scene_epsilon, renders the same image. Balls of radius 1 (or 1e-3) stand on a floor, close to
// each other, a glass ball among them, lit by a sphere light and a constant environment: rays
// between neighbours, contact shadows and the inside of the glass are all within one
// scene_epsilon of where they start in the small scene.
#include "physics_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using qr7test::float3;
using qr7test::float4;
using qr7test::PhysicsScene;

constexpr uint32_t kSize = 48;

float3 scaled(float3 v, float scale) { return {v.x * scale, v.y * scale, v.z * scale}; }

std::vector<float4> render(float scale) {
    PhysicsScene scene(
        {.width = kSize, .height = kSize, .ambient = {0.3f, 0.3f, 0.3f}, .miss = "miss.cu::__miss__ambient"});
    scene.view(scaled({0.0f, 5.0f, 10.0f}, scale), {0.0f, 0.0f, 0.0f});
    scene.pathSegments(4, 6);
    const uint32_t grey = scene.material({qr7test::kDiffuse, {}, {{"base_color", {0.7f, 0.7f, 0.7f}}}});
    const uint32_t glass = scene.material({qr7test::kDielectric, {}, {{"refraction_index", {1.5f, 1.5f, 1.5f}}}});
    scene.parallelogram(grey, scaled({-6.0f, -1.0f, 6.0f}, scale), scaled({12.0f, 0.0f, 0.0f}, scale),
                        scaled({0.0f, 0.0f, -12.0f}, scale));
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            const float3 centre{2.05f * static_cast<float>(i), 0.0f, 2.05f * static_cast<float>(j)};
            if (i == 0 && j == 1)
                scene.sphere(glass, scaled({0.0f, -0.4f, 2.05f}, scale), 0.6f * scale);
            else
                scene.sphere(grey, scaled(centre, scale), scale);
        }
    scene.lights({qr7test::sphereLight(scaled({3.0f, 5.0f, 3.0f}, scale), scale, 20.0f)});
    scene.render(16, 4);
    return scene.image();
}

double psnr(const std::vector<float4>& a, const std::vector<float4>& b) {
    double squares = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        for (const auto& [x, y] : {std::pair{a[i].x, b[i].x}, std::pair{a[i].y, b[i].y}, std::pair{a[i].z, b[i].z}}) {
            const double d = std::clamp(x, 0.0f, 1.0f) - std::clamp(y, 0.0f, 1.0f);
            squares += d * d;
        }
    return 10.0 * std::log10(1.0 / (squares / (3.0 * static_cast<double>(a.size()))));
}

TEST(Scale, AMillimetreSceneRendersAsItsMetreCopy) {
    const std::vector<float4> metres = render(1.0f);
    const std::vector<float4> millimetres = render(1e-3f);
    ASSERT_EQ(metres.size(), millimetres.size());
    EXPECT_GE(psnr(metres, millimetres), 45.0);
}

// What the compiles of a scene of one ball print; the ball is replaced between them.
std::string compileOutputs(float radius, int compiles) {
    PhysicsScene scene;
    const uint32_t grey = scene.material({qr7test::kDiffuse});
    std::string output;
    for (int i = 0; i < compiles; ++i) {
        scene.sphere(grey, {0.0f, 0.0f, static_cast<float>(i)}, radius);
        char error[16384] = "";
        testing::internal::CaptureStdout();
        EXPECT_EQ(1u, ApiCompile(scene.id(), error)) << error;
        output += testing::internal::GetCapturedStdout();
    }
    return output;
}

TEST(Scale, ACompileWarnsOnceOfASceneEpsilonLargeForTheSmallestSphere) {
    const std::string warning = "scene_epsilon 0.001 exceeds a tenth of the smallest sphere radius 0.0005";
    const std::string small = compileOutputs(5e-4f, 2);
    EXPECT_NE(std::string::npos, small.find(warning)) << small;
    EXPECT_EQ(small.find("scene_epsilon"), small.rfind("scene_epsilon")) << "warned more than once: " << small;
    EXPECT_EQ("", compileOutputs(0.01f, 1));
}

}  // namespace
