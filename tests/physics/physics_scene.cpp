#include "physics_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace qr7test {
namespace {

// TestScene's camera.
constexpr float3 kEye{0.0f, 0.0f, 5.0f};
constexpr float kFovDegrees = 35.0f;

std::vector<float4> pixelsOf(uint32_t (*get)(uint32_t, void**, uint32_t*, char*), uint32_t id) {
    void* pixels = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(1u, get(id, &pixels, &bytes, nullptr));
    const auto* values = static_cast<const float4*>(pixels);
    return values ? std::vector<float4>(values, values + bytes / sizeof(float4)) : std::vector<float4>{};
}

float3 normalized(float3 v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

Material emissive(float radiance, int32_t flags) {
    return {kEmissive, {{"light_emission", radiance}}, {}, {{"flags", flags}}};
}

quillray::LightData sphereLight(float3 centre, float radius, float radiance) {
    quillray::LightData light{};
    light.kind = quillray::LIGHT_SPHERE;
    light.position = centre;
    light.radius = radius;
    light.color = {1.0f, 1.0f, 1.0f};
    light.intensity = radiance;
    return light;
}

quillray::LightData rectangleLight(float x0, float y0, float x1, float y1, float height, float radiance) {
    quillray::LightData light{};
    light.kind = quillray::LIGHT_PARALLELOGRAM;
    light.position = {x0, y0, height};
    light.u = {0.0f, y1 - y0, 0.0f};  // u x v points down
    light.v = {x1 - x0, 0.0f, 0.0f};
    light.color = {1.0f, 1.0f, 1.0f};
    light.intensity = radiance;
    return light;
}

Ray cameraRay(const SceneOptions& options, float column, float row) {
    const float halfHeight = std::tan(kFovDegrees * 0.5f * std::numbers::pi_v<float> / 180.0f);
    const float width = static_cast<float>(options.width), height = static_cast<float>(options.height);
    const float x = (2.0f * column / width - 1.0f) * halfHeight * width / height;
    const float y = (1.0f - 2.0f * row / height) * halfHeight;
    return {kEye, normalized({x, y, -1.0f})};
}

uint32_t PhysicsScene::material(const Material& material) {
    std::vector<const char*> intNames, floatNames, float3Names;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<float3> float3s;
    for (const auto& [name, value] : material.ints) {
        intNames.push_back(name);
        ints.push_back(value);
    }
    for (const auto& [name, value] : material.floats) {
        floatNames.push_back(name);
        floats.push_back(value);
    }
    for (const auto& [name, value] : material.float3s) {
        float3Names.push_back(name);
        float3s.push_back(value);
    }
    const std::string program = material.program;
    const std::string occlusion = program.substr(0, program.find("::")) + "::__closesthit__occlusion";
    char error[16384] = "";
    const uint32_t id = ApiSetupMaterial(this->id(), material.program, occlusion.c_str(), intNames.data(),
                                         ints.data(), ints.size(), floatNames.data(), floats.data(), floats.size(), float3Names.data(),
                                         reinterpret_cast<const float*>(float3s.data()), float3s.size(), nullptr,
                                         nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, error);
    EXPECT_NE(0u, id) << error;
    return id;
}

uint32_t PhysicsScene::sphere(uint32_t material, float3 centre, float radius) {
    return primitives(quillray::KindParticleSet, "primitives.cu::__intersection__sphere", material,
                      {{0, 12, &centre}, {4, 4, &radius}}, 1);
}

uint32_t PhysicsScene::parallelogram(uint32_t material, float3 corner, float3 u, float3 v) {
    return primitives(quillray::KindParallelograms, "primitives.cu::__intersection__parallelogram", material,
                      {{0, 12, &corner}, {2, 12, &u}, {3, 12, &v}}, 1);
}

uint32_t PhysicsScene::parallelepiped(uint32_t material, float3 corner, float3 u, float3 v, float3 w) {
    return primitives(quillray::KindParallelepipeds, "primitives.cu::__intersection__parallelepiped", material,
                      {{0, 12, &corner}, {2, 12, &u}, {3, 12, &v}, {4, 12, &w}}, 1);
}

void PhysicsScene::pathSegments(int beforeRoulette, int maximum) {
    const char* names[] = {"path_seg_range"};
    const int32_t range[] = {beforeRoulette, maximum};
    EXPECT_EQ(1u, ApiUpdateVariables(id(), nullptr, nullptr, 0, nullptr, nullptr, 0, names, range, 1, nullptr, nullptr,
                                     0, nullptr, nullptr, 0, nullptr, nullptr, 0));
}

void PhysicsScene::variable(const char* name, int32_t value) {
    EXPECT_EQ(1u, ApiUpdateVariables(id(), &name, &value, 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                     0, nullptr, nullptr, 0, nullptr, nullptr, 0));
}

void PhysicsScene::environment(uint32_t width, uint32_t height, const std::vector<float4>& texels) {
    char error[16384] = "";
    const uint32_t texture = ApiSetupTexture(id(), width, height, 32, 4, 0, texels.data(), error);
    ASSERT_NE(0u, texture) << error;
    ASSERT_EQ(1u, ApiSetBackgroundTexture(id(), texture));
}

void PhysicsScene::saveGuides() {
    EXPECT_EQ(1u, ApiSetSaveAlbedoState(id(), 1));
    EXPECT_EQ(1u, ApiSetSaveNormalsState(id(), 1));
}

std::vector<float4> PhysicsScene::image() const { return pixelsOf(ApiGetRawOutputBuffer, id()); }
std::vector<float4> PhysicsScene::albedo() const { return pixelsOf(ApiGetAlbedoBuffer, id()); }
std::vector<float4> PhysicsScene::normals() const { return pixelsOf(ApiGetNormalBuffer, id()); }

}  // namespace qr7test
