// Emissive primitives are sampled by next-event estimation like lights: a Lambertian plane lit by
// an emissive sphere, parallelogram or pair of triangles shows rho E / pi of the light of the same
// shape and radiance, and sampling them lowers the noise of what BSDF samples alone would find.
#include "lit_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using qr7test::float3;
using qr7test::PhysicsScene;
using quillray::LightData;

constexpr uint32_t kSize = 32;
// Hidden from the camera and one-sided: the camera sees the plane through the emitter's unlit back.
constexpr int32_t kHiddenOneSided = 1;

// The emissive geometry that stands for a light of the same shape.
void addEmitter(PhysicsScene& scene, const LightData& light, uint32_t material, bool triangles) {
    const float3 p = light.position, u = light.u, v = light.v;
    if (light.kind == quillray::LIGHT_SPHERE) {
        scene.sphere(material, p, light.radius);
    } else if (!triangles) {
        scene.parallelogram(material, p, u, v);
    } else {
        const float3 pu{p.x + u.x, p.y + u.y, p.z + u.z}, pv{p.x + v.x, p.y + v.y, p.z + v.z};
        const float3 puv{pu.x + v.x, pu.y + v.y, pu.z + v.z};
        scene.mesh(material, {p, pu, puv, pv}, {0, 1, 2, 0, 2, 3});  // both turn to u x v
    }
}

struct EmitterCase {
    const char* name;
    LightData light;
    bool triangles;
};

const LightData kSphere = qr7test::sphereLight({2.2f, 0.5f, 1.0f}, 0.4f, 10.0f);
const LightData kNearRectangle = qr7test::rectangleLight(-0.5f, -0.5f, 0.5f, 0.5f, 1.0f, 2.0f);
const LightData kFarOffsetRectangle = qr7test::rectangleLight(0.6f, -2.0f, 1.4f, -1.0f, 3.0f, 20.0f);

const EmitterCase kCases[] = {
    {"Sphere", kSphere, false},
    {"NearParallelogram", kNearRectangle, false},
    {"NearTriangles", kNearRectangle, true},
    {"FarOffsetTriangles", kFarOffsetRectangle, true},
};

void PrintTo(const EmitterCase& c, std::ostream* os) { *os << c.name; }

void buildEmissiveScene(PhysicsScene& scene, const EmitterCase& c) {
    qr7test::buildLitPlane(scene, {});
    const int32_t flags = c.light.kind == quillray::LIGHT_SPHERE ? 2 : kHiddenOneSided;
    addEmitter(scene, c.light, scene.material(qr7test::emissive(c.light.intensity, flags)), c.triangles);
}

// RMS of the relative error of the red channel over the image.
double rmsRelativeError(const PhysicsScene& scene, const std::vector<double>& expected) {
    const std::vector<qr7test::float4> image = scene.image();
    double sum = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
        sum += std::pow(image[i].x / expected[i] - 1.0, 2.0);
    return std::sqrt(sum / static_cast<double>(expected.size()));
}

class EmissiveLight : public testing::TestWithParam<EmitterCase> {};

// With the most scatterings 1 (and no Russian roulette) the path's last ray, which is traced, and
// the light sample of the same vertex share the emitter by their MIS weights: together they still
// bring the whole light.
TEST_P(EmissiveLight, PlaneShowsWhatTheLightOfTheSameShapeGivesIt) {
    const EmitterCase& c = GetParam();
    for (const int scatterings : {6, 1}) {
        SCOPED_TRACE("most scatterings " + std::to_string(scatterings));
        PhysicsScene scene({.width = kSize, .height = kSize});
        buildEmissiveScene(scene, c);
        scene.pathSegments(2, scatterings);
        scene.render(256, 16);

        qr7test::expectImageNear(scene, qr7test::expectedImage(scene.options(), {c.light}));
    }
}

// emissive_sampling = 0 leaves emissive primitives to the BSDF samples, as before sampling them:
// the same image on average, far noisier.
TEST_P(EmissiveLight, SamplingOffConvergesToTheSameImageWithMoreNoise) {
    const EmitterCase& c = GetParam();
    PhysicsScene scene({.width = kSize, .height = kSize});
    buildEmissiveScene(scene, c);
    const std::vector<double> expected = qr7test::expectedImage(scene.options(), {c.light});
    scene.render(64, 4);
    const double sampled = rmsRelativeError(scene, expected);

    scene.variable("emissive_sampling", 0);
    scene.render(64, 4);
    EXPECT_LT(sampled * 4.0, rmsRelativeError(scene, expected));

    scene.render(1024, 16);  // rare hits of a small light: the whole image's light, well sampled
    const std::vector<qr7test::float4> image = scene.image();
    double seen = 0.0, lit = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        seen += image[i].x;
        lit += expected[i];
    }
    EXPECT_NEAR(1.0, seen / lit, 0.02) << "the whole image, unsampled";
}

INSTANTIATE_TEST_SUITE_P(Physics, EmissiveLight, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EmitterCase>& info) { return std::string(info.param.name); });

}  // namespace
