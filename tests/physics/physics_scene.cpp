/*
 * Wraps the library's Api calls into the steps a physics test strings together: set up a material,
 * place shapes with the id that returns, adjust variables, camera or background, render, then read
 * the buffers back as vectors. The scene id from TestScene ties these calls together. The helpers
 * check the results themselves through gtest, so a test sees a failed call as a failed
 * expectation. Separately, cameraRay computes camera rays without asking the library, so its
 * constants have to match the camera that renders.
 */
#include "physics_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace qr7test {
namespace {

// TestScene's camera.
constexpr float3 kEye{0.0f, 0.0f, 5.0f};
// Vertical angle: cameraRay takes half the image height from it and view() hands the same value to
// the library, so analytic rays fit the pixels only while both use it.
constexpr float kFovDegrees = 35.0f;

// Copies the buffer, so the result does not depend on the library's memory. A failed call is
// reported without stopping the test, and a null buffer gives an empty vector.
std::vector<float4> pixelsOf(uint32_t (*get)(uint32_t, void**, uint32_t*, char*), uint32_t id) {
    void* pixels = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(1u, get(id, &pixels, &bytes, nullptr));
    const auto* values = static_cast<const float4*>(pixels);
    return values ? std::vector<float4>(values, values + bytes / sizeof(float4)) : std::vector<float4>{};
}

// A material's parameters of one type as the two arrays ApiSetupMaterial reads.
template <class T>
struct NamedValues {
    // Holds the callers' pointers, not copies of the strings, so the names must outlive this
    // object.
    std::vector<const char*> names;
    std::vector<T> values;

    explicit NamedValues(const std::vector<std::pair<const char*, T>>& pairs) {
        for (const auto& [name, value] : pairs) {
            names.push_back(name);
            values.push_back(value);
        }
    }
    uint64_t size() const { return values.size(); }
};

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
    // The z of u x v is -(y1 - y0)(x1 - x0): swapping the bounds of one axis would turn the light
    // upwards.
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
    // Rows count downwards while y points up, hence the flip: row 0 gives +halfHeight, row ==
    // height gives -halfHeight.
    const float y = (1.0f - 2.0f * row / height) * halfHeight;
    return {kEye, normalized({x, y, -1.0f})};
}

uint32_t PhysicsScene::material(const Material& material) {
    // These arrays are named locals because the call below receives raw pointers into them.
    const NamedValues<int32_t> ints(material.ints);
    const NamedValues<float> floats(material.floats);
    const NamedValues<float3> float3s(material.float3s);
    const std::string program = material.program;
    // Keeps the file part: "metal.cu::__closesthit__metal" becomes
    // "metal.cu::__closesthit__occlusion".
    const std::string occlusion = program.substr(0, program.find("::")) + "::__closesthit__occlusion";
    char error[16384] = "";
    // The float3 values go in as one flat float array, but their count is in vectors, not floats.
    const uint32_t id = ApiSetupMaterial(
        this->id(), material.program, occlusion.c_str(), ints.names.data(), ints.values.data(), ints.size(),
        floats.names.data(), floats.values.data(), floats.size(), float3s.names.data(),
        reinterpret_cast<const float*>(float3s.values.data()), float3s.size(), nullptr, nullptr, 0, nullptr, 0,
        nullptr, 0, nullptr, 0, nullptr, 0, 0, error);
    EXPECT_NE(0u, id) << error;
    return id;
}

uint32_t PhysicsScene::sphere(uint32_t material, float3 centre, float radius) {
    // The entries point at this function's own parameters, so they are valid only during the call.
    // Their sizes are in bytes: 12 for the float3 centre, 4 for the radius.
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
    // One name covers both integers, so the count passed below is 1 although the array holds two.
    const int32_t range[] = {beforeRoulette, maximum};
    EXPECT_EQ(1u, ApiUpdateVariables(id(), nullptr, nullptr, 0, nullptr, nullptr, 0, names, range, 1, nullptr, nullptr,
                                     0, nullptr, nullptr, 0, nullptr, nullptr, 0));
}

// Moves only the rendering camera: cameraRay keeps starting at kEye and does not follow.
void PhysicsScene::view(float3 eye, float3 target) {
    const float up[3] = {0.0f, 1.0f, 0.0f};
    const uint32_t camera = ApiSetupCamera(id(), "camera.cu::__raygen__pinhole", &eye.x, &target.x, up, kFovDegrees,
                                           0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0, nullptr, 0);
    char error[16384] = "";
    EXPECT_EQ(1u, ApiSetCurrentCamera(id(), camera, error)) << error;
}

void PhysicsScene::variable(const char* name, int32_t value) {
    EXPECT_EQ(1u, ApiUpdateVariables(id(), &name, &value, 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                     0, nullptr, nullptr, 0, nullptr, nullptr, 0));
}

void PhysicsScene::environment(uint32_t width, uint32_t height, const std::vector<float4>& texels) {
    char error[16384] = "";
    const uint32_t texture = ApiSetupTexture(id(), width, height, 32, 4, 0, texels.data(), error);
    // Returns from this function on failure, so the id 0 is never set as the background. The
    // caller carries on.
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
