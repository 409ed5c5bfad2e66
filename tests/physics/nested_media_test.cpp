// A slab inside a slab, between the camera and a uniform emitter, seen at normal incidence. The
// light crosses four parallel interfaces and three layers (outer, inner, outer medium); each
// interface from index n to m reflects R = ((m - n) / (m + n))^2, each layer lets through its
// Beer-Lambert transmittance, and light bounces between them without end. Composing them two at
// a time gives what comes through. A medium of lower priority inside one of higher priority is
// not there: the slab is then the outer medium alone.
#include "physics_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using qr7test::float3;
using qr7test::float4;
using qr7test::PhysicsScene;

constexpr uint32_t kSize = 32;
constexpr float kOuterHalfThickness = 0.2f;  // |z| < 0.2 over |x|, |y| < 3
constexpr float kInnerHalfThickness = 0.1f;  // |z| < 0.1 over |x|, |y| < 2.5
constexpr float kRadiationLength = 0.2f;

// Reflectance and transmittance of a stack of layers, from the front and from the back.
struct Layers {
    double frontReflectance, backReflectance, frontTransmittance, backTransmittance;
};

Layers interface(double from, double to) {
    const double r = std::pow((to - from) / (to + from), 2.0);
    return {r, r, 1.0 - r, 1.0 - r};
}

// `a` and then `b`, with a medium of transmittance t between them.
Layers stacked(const Layers& a, double t, const Layers& b) {
    const double echoes = 1.0 / (1.0 - a.backReflectance * b.frontReflectance * t * t);
    return {a.frontReflectance + a.frontTransmittance * a.backTransmittance * b.frontReflectance * t * t * echoes,
            b.backReflectance + b.backTransmittance * b.frontTransmittance * a.backReflectance * t * t * echoes,
            a.frontTransmittance * t * b.frontTransmittance * echoes,
            b.backTransmittance * t * a.backTransmittance * echoes};
}

struct Medium {
    float index;
    float colour;  // subsurface_color, what is left after kRadiationLength
    int priority;

    double transmittance(double thickness) const { return std::pow(colour, thickness / kRadiationLength); }
};

struct NestingCase {
    const char* name;
    Medium outer, inner;
};

const NestingCase kCases[] = {
    // Index-matched absorbers: only Beer-Lambert through each medium's own thickness.
    {"MatchedAbsorbers", {1.0f, 0.5f, 0}, {1.0f, 0.25f, 0}},
    {"GlassInWater", {1.33f, 0.8f, 0}, {1.5f, 0.4f, 0}},
    {"BubbleInGlass", {1.5f, 0.5f, 0}, {1.0f, 1.0f, 0}},
    {"InnerOfHigherPriority", {1.33f, 0.8f, 0}, {1.5f, 0.4f, 1}},
    {"InnerOfLowerPriority", {1.5f, 0.5f, 1}, {1.33f, 0.25f, 0}},
};

double expectedTransmission(const NestingCase& c) {
    const double outerLayer = kOuterHalfThickness - kInnerHalfThickness;
    const Medium& o = c.outer;
    if (c.inner.priority < o.priority)
        return stacked(interface(1.0, o.index), o.transmittance(2 * kOuterHalfThickness), interface(o.index, 1.0))
            .frontTransmittance;
    const Layers intoInner =
        stacked(interface(1.0, o.index), o.transmittance(outerLayer), interface(o.index, c.inner.index));
    const Layers throughInner =
        stacked(intoInner, c.inner.transmittance(2 * kInnerHalfThickness), interface(c.inner.index, o.index));
    return stacked(throughInner, o.transmittance(outerLayer), interface(o.index, 1.0)).frontTransmittance;
}

uint32_t dielectric(PhysicsScene& scene, const Medium& medium) {
    return scene.material({qr7test::kDielectric,
                           {{"radiation_length", kRadiationLength}},
                           {{"refraction_index", {medium.index, medium.index, medium.index}},
                            {"subsurface_color", {medium.colour, medium.colour, medium.colour}}},
                           {{"priority", medium.priority}}});
}

void slab(PhysicsScene& scene, uint32_t material, float halfWidth, float halfThickness) {
    scene.parallelepiped(material, {-halfWidth, -halfWidth, -halfThickness}, {2 * halfWidth, 0.0f, 0.0f},
                         {0.0f, 2 * halfWidth, 0.0f}, {0.0f, 0.0f, 2 * halfThickness});
}

void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }

class NestedMedia : public testing::TestWithParam<NestingCase> {};

TEST_P(NestedMedia, TransmitWhatEachMediumsInterfacesAndThicknessPredict) {
    const NestingCase& c = GetParam();
    PhysicsScene scene({.width = kSize, .height = kSize});
    scene.pathSegments(16, 32);
    slab(scene, dielectric(scene, c.outer), 3.0f, kOuterHalfThickness);
    slab(scene, dielectric(scene, c.inner), 2.5f, kInnerHalfThickness);
    const uint32_t emitter = scene.material({qr7test::kEmissive, {{"light_emission", 1.0f}}});
    scene.parallelogram(emitter, {-10.0f, -10.0f, -1.0f}, {20.0f, 0.0f, 0.0f}, {0.0f, 20.0f, 0.0f});
    scene.render(64, 8);

    // The middle 8 x 8 pixels look within 5 degrees of the normal.
    const std::vector<float4> image = scene.image();
    double sum = 0.0;
    for (uint32_t y = kSize / 2 - 4; y < kSize / 2 + 4; ++y)
        for (uint32_t x = kSize / 2 - 4; x < kSize / 2 + 4; ++x)
            sum += image[y * kSize + x].y;
    const double expected = expectedTransmission(c);
    EXPECT_NEAR(expected, sum / 64.0, 0.01 * expected);
}

INSTANTIATE_TEST_SUITE_P(Physics, NestedMedia, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NestingCase>& info) { return std::string(info.param.name); });

}  // namespace
