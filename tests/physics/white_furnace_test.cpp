// The white furnace: a sphere inside an environment of radiance 1. A surface that reflects all
// the light it receives (white Lambert and Oren-Nayar, white metal of any roughness, clear
// glass) disappears into the environment, at every angle the camera sees it under; a surface
// that absorbs some never shows more than 1. Each material is tried under the constant ambient
// environment (found only by scattered rays), under a white environment texture, inside an
// emissive sphere and an emissive box of triangles around the camera, and under the constant
// environment with a cage of emissive tubes of the same radiance around the sphere (the last three
// sampled by next-event estimation and weighted by multiple importance sampling; one of the tubes
// a cone, which only the paths find).
#include "physics_scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace {

using qr7test::float3;
using qr7test::float4;
using qr7test::Material;
using qr7test::PhysicsScene;

constexpr float3 kWhite{1.0f, 1.0f, 1.0f};
constexpr float3 kGrey{0.8f, 0.8f, 0.8f};
constexpr float kRadius = 1.3f;  // at the origin
constexpr uint32_t kSize = 48;

enum class Expect { One, AtMostOne };

struct FurnaceCase {
    const char* name;
    Material material;
    Expect expect;
};

Material diffuse(float3 colour, float roughness) {
    return {qr7test::kDiffuse, {{"base_roughness", roughness}}, {{"base_color", colour}}};
}

Material metal(float3 colour, float roughness) {
    return {qr7test::kMetal, {{"base_roughness", roughness}}, {{"base_color", colour}}};
}

Material glass(float3 indices) { return {qr7test::kDielectric, {}, {{"refraction_index", indices}}}; }

const FurnaceCase kCases[] = {
    {"WhiteLambert", diffuse(kWhite, 0.0f), Expect::One},
    {"WhiteOrenNayar", diffuse(kWhite, 1.0f), Expect::One},
    {"WhiteMirror", metal(kWhite, 0.0f), Expect::One},
    {"WhiteMetalRoughness02", metal(kWhite, 0.2f), Expect::One},
    {"WhiteMetalRoughness05", metal(kWhite, 0.5f), Expect::One},
    {"WhiteMetalRoughness1", metal(kWhite, 1.0f), Expect::One},
    {"ClearGlass", glass({1.5f, 1.5f, 1.5f}), Expect::One},
    {"DispersiveGlass", glass({1.45f, 1.5f, 1.6f}), Expect::One},
    {"GreyLambert", diffuse(kGrey, 0.0f), Expect::AtMostOne},
    {"GreyOrenNayar", diffuse(kGrey, 1.0f), Expect::AtMostOne},
    {"GreyMetalRoughness05", metal(kGrey, 0.5f), Expect::AtMostOne},
    {"GreyMetalRoughness1", metal(kGrey, 1.0f), Expect::AtMostOne},
};

enum class Environment { Constant, Textured, EmissiveSphere, EmissiveBox, EmissiveTubes };

// Where the camera sees the sphere: pixels wholly on it, by the cosine between the view and the
// normal at the pixel's centre, and pixels wholly off it.
enum Region { Facing, Oblique, Grazing, Background, RegionCount };
constexpr const char* kRegionNames[] = {"facing", "oblique", "grazing", "background"};

// The cosine between the reversed ray and the sphere's normal where the ray meets it; 0 on a miss.
float hitCosine(const qr7test::Ray& ray) {
    const float3 o = ray.origin, d = ray.direction;
    const float b = o.x * d.x + o.y * d.y + o.z * d.z;
    const float c = o.x * o.x + o.y * o.y + o.z * o.z - kRadius * kRadius;
    const float discriminant = b * b - c;
    if (discriminant <= 0.0f)
        return 0.0f;
    const float t = -b - std::sqrt(discriminant);
    const float3 n{(o.x + t * d.x) / kRadius, (o.y + t * d.y) / kRadius, (o.z + t * d.z) / kRadius};
    return -(n.x * d.x + n.y * d.y + n.z * d.z);
}

Region regionOf(const qr7test::SceneOptions& options, uint32_t x, uint32_t y) {
    auto cosineAt = [&](float dx, float dy) {
        return hitCosine(qr7test::cameraRay(options, static_cast<float>(x) + dx, static_cast<float>(y) + dy));
    };
    int cornersOn = 0;
    for (const float dx : {0.0f, 1.0f})
        for (const float dy : {0.0f, 1.0f})
            cornersOn += cosineAt(dx, dy) > 0.0f;
    if (cornersOn == 0)
        return Background;
    if (cornersOn < 4)
        return RegionCount;  // the silhouette: part sphere, part environment
    const float cosine = cosineAt(0.5f, 0.5f);
    return cosine >= 0.8f ? Facing : cosine >= 0.5f ? Oblique : Grazing;
}

struct RegionMeans {
    std::array<float3, RegionCount> mean{};
    std::array<int, RegionCount> pixels{};
};

RegionMeans meansByRegion(const PhysicsScene& scene) {
    const std::vector<float4> image = scene.image();
    std::array<std::array<double, 3>, RegionCount> sums{};
    RegionMeans means;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            const Region region = regionOf(scene.options(), x, y);
            if (region == RegionCount)
                continue;
            const float4 p = image[y * kSize + x];
            sums[region][0] += p.x;
            sums[region][1] += p.y;
            sums[region][2] += p.z;
            ++means.pixels[region];
        }
    for (int r = 0; r < RegionCount; ++r) {
        const double n = means.pixels[r];
        means.mean[r] = {static_cast<float>(sums[r][0] / n), static_cast<float>(sums[r][1] / n),
                         static_cast<float>(sums[r][2] / n)};
    }
    return means;
}

void PrintTo(const FurnaceCase& c, std::ostream* os) { *os << c.name; }
constexpr const char* kEnvironmentNames[] = {"UnderAConstant", "UnderATexture", "InAnEmissiveSphere",
                                             "InAnEmissiveBox", "AmongEmissiveTubes"};

void PrintTo(Environment environment, std::ostream* os) { *os << kEnvironmentNames[static_cast<int>(environment)]; }

// Round linear curves of radiance 1 around the sphere: a helix of three turns about the y axis,
// its segments cylinders, and a straight cone through it.
void addEmissiveTubes(PhysicsScene& scene) {
    const uint32_t material = scene.material(qr7test::emissive(1.0f));
    std::vector<float3> helix;
    std::vector<uint32_t> segments;
    constexpr int kPoints = 72;
    for (int i = 0; i < kPoints; ++i) {
        const float angle = static_cast<float>(i) * (6.0f * std::numbers::pi_v<float> / (kPoints - 1));
        helix.push_back({1.7f * std::cos(angle), -1.5f + 3.0f * static_cast<float>(i) / (kPoints - 1),
                         1.7f * std::sin(angle)});
        if (i + 1 < kPoints)
            segments.push_back(static_cast<uint32_t>(i));
    }
    scene.curves(quillray::KindCurvesLinear, material, helix, std::vector<float>(kPoints, 0.08f), segments);
    scene.curves(quillray::KindCurvesLinear, material, {{-2.0f, -1.6f, -2.2f}, {2.0f, 1.6f, -2.2f}}, {0.05f, 0.2f},
                 {0});
}

// Radiance 1 from every direction, seen from inside (emissive surfaces are two-sided by default).
void addEmissiveEnclosure(PhysicsScene& scene, Environment environment) {
    if (environment == Environment::EmissiveTubes) {
        addEmissiveTubes(scene);
        return;
    }
    const uint32_t material = scene.material(qr7test::emissive(1.0f));
    if (environment == Environment::EmissiveSphere) {
        scene.sphere(material, {0.0f, 0.0f, 0.0f}, 20.0f);
        return;
    }
    constexpr float h = 10.0f;
    std::vector<float3> corners;
    for (const float z : {-h, h})
        for (const float y : {-h, h})
            for (const float x : {-h, h})
                corners.push_back({x, y, z});  // corner i has x, y, z from bits 0, 1, 2
    scene.mesh(material, corners,
               {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3});
}

class WhiteFurnace : public testing::TestWithParam<std::tuple<FurnaceCase, Environment>> {};

TEST_P(WhiteFurnace, NothingShowsMoreThanTheEnvironmentAndWhiteShowsExactlyIt) {
    const auto& [c, environment] = GetParam();
    const bool textured = environment == Environment::Textured;
    PhysicsScene scene({.width = kSize,
                        .height = kSize,
                        .ambient = environment == Environment::Constant || environment == Environment::EmissiveTubes
                                       ? kWhite
                                       : float3{0.0f, 0.0f, 0.0f},
                        .miss = textured ? "miss.cu::__miss__environment" : "miss.cu::__miss__ambient"});
    if (textured)
        scene.environment(8, 4, std::vector<float4>(32, {1.0f, 1.0f, 1.0f, 1.0f}));
    if (environment != Environment::Constant && !textured)
        addEmissiveEnclosure(scene, environment);
    scene.pathSegments(16, 32);
    scene.sphere(scene.material(c.material), {0.0f, 0.0f, 0.0f}, kRadius);
    scene.render(64, 8);

    const RegionMeans means = meansByRegion(scene);
    for (int r = 0; r < RegionCount; ++r) {
        ASSERT_GT(means.pixels[r], 8) << kRegionNames[r];
        const float3 m = means.mean[r];
        for (const float channel : {m.x, m.y, m.z}) {
            EXPECT_LE(channel, 1.01f) << kRegionNames[r];
            if (c.expect == Expect::One) {
                EXPECT_GE(channel, 0.99f) << kRegionNames[r];
            }
        }
    }
}

std::string caseName(const testing::TestParamInfo<WhiteFurnace::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + kEnvironmentNames[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Physics, WhiteFurnace,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(Environment::Constant, Environment::Textured,
                                                          Environment::EmissiveSphere, Environment::EmissiveBox,
                                                          Environment::EmissiveTubes)),
                         caseName);

}  // namespace
