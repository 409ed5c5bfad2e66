// A smooth dielectric slab between the camera and a uniform emitter, seen at normal incidence:
// each face reflects R = ((n - 1) / (n + 1))^2, light bounces between the faces, and what
// comes through is T = (1 - R)^2 a / (1 - R^2 a^2), with a = subsurface_color^(d / L) the
// Beer-Lambert transmittance of one crossing of thickness d (radiation_length L). The slab is
// built three ways, since each kind of surface says for itself which side a ray arrives from.
#include "physics_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using qr7test::float3;
using qr7test::PhysicsScene;

constexpr uint32_t kSize = 32;
constexpr float kHalfThickness = 0.1f;  // the slab fills |z| < 0.1 over |x|, |y| < 3
constexpr float kHalfWidth = 3.0f;

struct SlabShape {
    const char* name;
    std::function<void(PhysicsScene&, uint32_t material)> build;
};

const SlabShape kShapes[] = {
    {"Parallelepiped",
     [](PhysicsScene& scene, uint32_t material) {
         scene.parallelepiped(material, {-kHalfWidth, -kHalfWidth, -kHalfThickness}, {2 * kHalfWidth, 0.0f, 0.0f},
                              {0.0f, 2 * kHalfWidth, 0.0f}, {0.0f, 0.0f, 2 * kHalfThickness});
     }},
    // Two parallelograms whose normals (U x V) point out of the slab.
    {"TwoParallelograms",
     [](PhysicsScene& scene, uint32_t material) {
         scene.parallelogram(material, {-kHalfWidth, -kHalfWidth, kHalfThickness}, {2 * kHalfWidth, 0.0f, 0.0f},
                             {0.0f, 2 * kHalfWidth, 0.0f});
         scene.parallelogram(material, {-kHalfWidth, -kHalfWidth, -kHalfThickness}, {0.0f, 2 * kHalfWidth, 0.0f},
                             {2 * kHalfWidth, 0.0f, 0.0f});
     }},
    // Two squares of two triangles each, counter-clockwise seen from outside the slab.
    {"TriangleMesh",
     [](PhysicsScene& scene, uint32_t material) {
         const float w = kHalfWidth, h = kHalfThickness;
         scene.mesh(
             material,
             {{-w, -w, h}, {w, -w, h}, {w, w, h}, {-w, w, h}, {-w, -w, -h}, {w, -w, -h}, {w, w, -h}, {-w, w, -h}},
             {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6});
     }},
};

struct Glass {
    const char* name;
    float index;
    float3 colour;  // subsurface_color, reached after one thickness
    bool absorbs;
};

const Glass kGlasses[] = {
    {"Clear15", 1.5f, {1.0f, 1.0f, 1.0f}, false},
    // R = 0.25: a fifth of what comes through has been reflected inside first.
    {"Clear3", 3.0f, {1.0f, 1.0f, 1.0f}, false},
    {"Absorbing15", 1.5f, {0.5f, 0.25f, 0.8f}, true},
};

// What the slab lets through of light arriving along its normal, per crossing transmittance a.
double transmission(float index, float a) {
    const double r = std::pow((index - 1.0) / (index + 1.0), 2.0);
    return (1.0 - r) * (1.0 - r) * a / (1.0 - r * r * a * a);
}

void PrintTo(const SlabShape& shape, std::ostream* os) { *os << shape.name; }
void PrintTo(const Glass& glass, std::ostream* os) { *os << glass.name; }

class DielectricSlab : public testing::TestWithParam<std::tuple<SlabShape, Glass>> {};

TEST_P(DielectricSlab, TransmitsWhatFresnelAndBeerLambertPredict) {
    const auto& [shape, glass] = GetParam();
    PhysicsScene scene({.width = kSize, .height = kSize});
    scene.pathSegments(16, 32);
    std::vector<std::pair<const char*, float>> floats;
    if (glass.absorbs)
        floats.push_back({"radiation_length", 2 * kHalfThickness});
    shape.build(scene, scene.material({qr7test::kDielectric,
                                       floats,
                                       {{"refraction_index", {glass.index, glass.index, glass.index}},
                                        {"subsurface_color", glass.colour}}}));
    const uint32_t emitter = scene.material({qr7test::kEmissive, {{"light_emission", 1.0f}}});
    scene.parallelogram(emitter, {-10.0f, -10.0f, -1.0f}, {20.0f, 0.0f, 0.0f}, {0.0f, 20.0f, 0.0f});
    scene.render(64, 8);

    // The middle 8 x 8 pixels look within 5 degrees of the normal: R differs from its value
    // at normal incidence by less than 1e-4 there.
    const std::vector<qr7test::float4> image = scene.image();
    double sums[3] = {};
    for (uint32_t y = kSize / 2 - 4; y < kSize / 2 + 4; ++y)
        for (uint32_t x = kSize / 2 - 4; x < kSize / 2 + 4; ++x) {
            const qr7test::float4 p = image[y * kSize + x];
            sums[0] += p.x;
            sums[1] += p.y;
            sums[2] += p.z;
        }
    const float colour[3] = {glass.colour.x, glass.colour.y, glass.colour.z};
    for (int channel = 0; channel < 3; ++channel) {
        const double expected = transmission(glass.index, colour[channel]);
        EXPECT_NEAR(expected, sums[channel] / 64.0, 0.01 * expected) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Physics, DielectricSlab,
                         testing::Combine(testing::ValuesIn(kShapes), testing::ValuesIn(kGlasses)),
                         [](const testing::TestParamInfo<DielectricSlab::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
