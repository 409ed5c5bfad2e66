// However many segments the host allows a path, the programs end it: a camera inside a closed
// mirror renders a subframe in bounded time.
#include "test_scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>

namespace qr7test {
namespace {

// The inside of a mirror ball (metal of roughness 0, radius 10) around the camera at (0, 0, 5): no
// ray can leave it, and a mirror reflects everything.
void mirrorBall(TestScene& scene) {
    const uint32_t mirror = scene.mirror({1.0f, 1.0f, 1.0f});
    const float3 centre{0.0f, 0.0f, 0.0f};
    const float radius = 10.0f;
    scene.primitives(quillray::KindParticleSet, "primitives.cu::__intersection__sphere", mirror,
                     {{0, sizeof(float3), &centre}, {4, sizeof(float), &radius}}, 1);
}

TEST(PathLengthTest, AClosedMirrorEndsEveryPathWhateverTheRange) {
    TestScene scene(SceneOptions{.width = 8, .height = 8});
    mirrorBall(scene);
    const char* names[] = {"path_seg_range"};
    const int32_t range[] = {INT32_MAX, INT32_MAX};
    ASSERT_EQ(1u, ApiUpdateVariables(scene.id(), nullptr, nullptr, 0, nullptr, nullptr, 0, names, range, 1, nullptr,
                                     nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0));
    const auto start = std::chrono::steady_clock::now();
    scene.render(1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace qr7test
