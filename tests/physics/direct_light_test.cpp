// A Lambertian plane under analytic lights shows rho E / pi in every pixel: next-event
// estimation, the BSDF samples that find the lights and their multiple-importance weights add
// up to the irradiance of the light, whatever the light's size, distance and angle.
#include "lit_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using qr7test::PhysicsScene;
using quillray::LightData;

constexpr uint32_t kSize = 32;

struct LightCase {
    const char* name;
    std::vector<LightData> lights;
};

// The camera sees the plane over |x|, |y| < 1.58. The sphere stays out of its view (a camera
// ray would see it); the rectangle turns its unlit back to the camera, which sees through it.
const LightData kSphere = qr7test::sphereLight({2.2f, 0.5f, 1.0f}, 0.4f, 10.0f);
const LightData kNearRectangle = qr7test::rectangleLight(-0.5f, -0.5f, 0.5f, 0.5f, 1.0f, 2.0f);
const LightData kFarOffsetRectangle = qr7test::rectangleLight(0.6f, -2.0f, 1.4f, -1.0f, 3.0f, 20.0f);

const LightCase kCases[] = {
    {"Sphere", {kSphere}},
    {"NearRectangle", {kNearRectangle}},
    {"FarOffsetRectangle", {kFarOffsetRectangle}},
    {"SphereAndRectangle", {kSphere, kNearRectangle}},
};

void PrintTo(const LightCase& c, std::ostream* os) { *os << c.name; }

class DirectLight : public testing::TestWithParam<LightCase> {};

TEST_P(DirectLight, PlaneShowsAlbedoTimesIrradianceOverPi) {
    const LightCase& c = GetParam();
    PhysicsScene scene({.width = kSize, .height = kSize});
    qr7test::buildLitPlane(scene, c.lights);
    scene.render(256, 16);

    qr7test::expectImageNear(scene, qr7test::expectedImage(scene.options(), c.lights));
}

INSTANTIATE_TEST_SUITE_P(Physics, DirectLight, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LightCase>& info) { return std::string(info.param.name); });

}  // namespace
