// The firefly controls (clamp_direct, clamp_indirect, filter_glossy): off at 0 as when unset,
// each acting only on the light it names, and never on what the camera sees directly.
#include "test_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qr7test {
namespace {

// A plane at z = 0 facing the camera and a small bright sphere light between them; nothing else,
// so the plane's light is all direct: no ray scattered off it meets anything but the light.
void planeUnderALight(TestScene& scene, uint32_t material) {
    const float3 corner{-2.0f, -2.0f, 0.0f}, u{4.0f, 0.0f, 0.0f}, v{0.0f, 4.0f, 0.0f};
    scene.primitives(quillray::KindParallelograms, "primitives.cu::__intersection__parallelogram", material,
                     {{0, 12, &corner}, {2, 12, &u}, {3, 12, &v}}, 1);
    const float3 none{0.0f, 0.0f, 0.0f}, white{1.0f, 1.0f, 1.0f};
    scene.lights({{quillray::LIGHT_SPHERE, 0, {0.0f, 0.0f, 3.0f}, 0.4f, none, 40.0f, none, 0.0f, white, {}}});
}

struct Variable {
    const char* name;
    float value;
};

// The raw image at 8 spp after setting the float variables.
std::vector<float> render(TestScene& scene, const std::vector<Variable>& variables) {
    std::vector<const char*> names;
    std::vector<float> values;
    for (const Variable& variable : variables) {
        names.push_back(variable.name);
        values.push_back(variable.value);
    }
    EXPECT_EQ(1u, ApiUpdateVariables(scene.id(), nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                     names.data(), values.data(), names.size(), nullptr, nullptr, 0, nullptr, nullptr,
                                     0));
    scene.render(8);
    return scene.rawImage();
}

TEST(FireflyControls, OffAtZeroAndOnlyForTheLightTheyName) {
    TestScene diffuse(SceneOptions{.width = 24, .height = 24});
    planeUnderALight(diffuse, diffuse.diffuse({0.8f, 0.8f, 0.8f}));
    const std::vector<float> plain = render(diffuse, {});
    const struct {
        const char* what;
        std::vector<Variable> variables;
    } unchanged[] = {
        {"every control at 0", {{"clamp_direct", 0.0f}, {"clamp_indirect", 0.0f}, {"filter_glossy", 0.0f}}},
        {"a clamp below 0", {{"clamp_direct", -1.0f}}},
        {"the indirect clamp, where all light is direct", {{"clamp_indirect", 0.01f}}},
        {"filter glossy, without metal", {{"filter_glossy", 0.5f}}},
    };
    const std::vector<Variable> allOff = unchanged[0].variables;
    for (const auto& each : unchanged) {
        render(diffuse, allOff);  // variables keep their values: each case starts from none set
        EXPECT_EQ(render(diffuse, each.variables), plain) << each.what;
    }

    // Each sample's light sample and the light its scattered ray finds are clamped one by one;
    // the light itself, seen by the camera, is not.
    const float limit = 0.05f;
    const std::vector<float> clamped = render(diffuse, {{"clamp_direct", limit}});
    const TestScene::Pixel lightPixel = diffuse.pixelOf(0.0f, 0.0f);
    const size_t light = (size_t(lightPixel.y) * 24 + lightPixel.x) * 4;
    EXPECT_GE(clamped[light], 40.0f) << "the light as the camera sees it, in front of the plane";
    const TestScene::Pixel edgePixel = diffuse.pixelOf(1.2f, 1.2f);
    const size_t edge = (size_t(edgePixel.y) * 24 + edgePixel.x) * 4;
    EXPECT_GT(plain[edge], 2.0f * limit);
    EXPECT_LE(clamped[edge], 2.0f * limit * 1.0001f) << "the plane, lit by the light";
}

// A mirror the camera sees is specular from the start: filter glossy leaves it sharp.
TEST(FireflyControls, FilterGlossyLeavesWhatTheCameraSeesInAMirror) {
    TestScene scene(SceneOptions{.width = 24, .height = 24});
    planeUnderALight(scene, scene.mirror({1.0f, 1.0f, 1.0f}));
    const std::vector<float> plain = render(scene, {});
    EXPECT_EQ(render(scene, {{"filter_glossy", 0.6f}}), plain);
}

}  // namespace
}  // namespace qr7test
