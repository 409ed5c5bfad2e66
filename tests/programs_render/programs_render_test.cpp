// Quillray's device programs end to end through the exported interface: every kind of geometry
// is hit where it stands and missed around it, the id and hit-position images describe the first
// hit, lights cast shadows, and one device and three devices render the same bits.
#include "test_scene.h"

#include <quillray7/displacement.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using qr7test::float3;
using qr7test::float4;
using qr7test::GeometryBuffer;
using qr7test::Pick;
using qr7test::SceneOptions;
using qr7test::TestScene;

// An emissive surface seen with no light and no ambient shows exactly its emission.
constexpr float3 kEmission{0.9f, 0.6f, 0.3f};

void expectColour(float3 expected, float4 actual, const std::string& where) {
    EXPECT_NEAR(expected.x, actual.x, 1e-5f) << where;
    EXPECT_NEAR(expected.y, actual.y, 1e-5f) << where;
    EXPECT_NEAR(expected.z, actual.z, 1e-5f) << where;
}

void expectPick(const Pick& expected, const Pick& actual, const std::string& where) {
    EXPECT_EQ(expected.geometry, actual.geometry) << where;
    EXPECT_EQ(expected.kind, actual.kind) << where;
    EXPECT_EQ(expected.primitive, actual.primitive) << where;
    EXPECT_EQ(expected.code, actual.code) << where;
}

// ---- Every kind of geometry -------------------------------------------------------------------

struct KindCase {
    const char* name;
    uint32_t kind;
    std::function<uint32_t(TestScene&, uint32_t material)> build;  // returns the geometry id
    float probeX, probeY;  // a point of the plane z = 0 in front of which the geometry must be
    float surfaceZ;        // where the camera ray through the probe meets it
    uint32_t primitive;    // the primitive it meets there
};

const float3 kSphereCentres[] = {{-0.45f, 0.0f, 0.0f}, {0.45f, 0.0f, 0.0f}};
const float kSphereRadii[] = {0.35f, 0.35f};
const float3 kAxes[] = {{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
const float3 kSecondAxes[] = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};

uint32_t bezier(TestScene& scene, uint32_t material, float3 p0, float3 p1, float3 p2, float3 p3, float r0, float r1) {
    const float3 points[] = {p0, p1, p2, p3};
    const float radii[] = {r0, r1};
    return scene.primitives(quillray::KindBezier, "primitives.cu::__intersection__bezier", material,
                            {{0, 12, &points[0]}, {3, 12, &points[1]}, {4, 8, radii}, {5, 12, &points[2]},
                             {6, 12, &points[3]}},
                            1);
}

const KindCase kKindCases[] = {
    {"Particles", quillray::KindParticleSet,
     [](TestScene& scene, uint32_t material) {
         return scene.primitives(quillray::KindParticleSet, "primitives.cu::__intersection__sphere", material,
                                 {{0, 12, kSphereCentres}, {4, 4, kSphereRadii}}, 2);
     },
     0.45f, 0.0f, 0.35f, 1},
    {"ParticlesWithAxes", quillray::KindParticleSetTex,
     [](TestScene& scene, uint32_t material) {
         return scene.primitives(quillray::KindParticleSetTex, "primitives.cu::__intersection__sphere_axes", material,
                                 {{0, 12, kSphereCentres}, {2, 12, kAxes}, {3, 12, kSecondAxes}, {4, 4, kSphereRadii}},
                                 2);
     },
     -0.45f, 0.0f, 0.35f, 0},
    // Radius 0.2 to 0.4 along 1.4: the envelope of the spheres lies 1 / cos(asin(0.2 / 1.4))
    // times further out than the radius of the sphere at its middle.
    {"StraightBezierTube", quillray::KindBezier,
     [](TestScene& scene, uint32_t material) {
         return bezier(scene, material, {-0.7f, 0.0f, 0.0f}, {-0.25f, 0.0f, 0.0f}, {0.25f, 0.0f, 0.0f},
                       {0.7f, 0.0f, 0.0f}, 0.2f, 0.4f);
     },
     0.0f, 0.0f, 0.303f, 0},
    // An arch whose middle is at y = 0.25: (P0 + 3 P1 + 3 P2 + P3) / 8.
    {"BentBezierTube", quillray::KindBezier,
     [](TestScene& scene, uint32_t material) {
         return bezier(scene, material, {-0.7f, -0.5f, 0.0f}, {-0.3f, 0.5f, 0.0f}, {0.3f, 0.5f, 0.0f},
                       {0.7f, -0.5f, 0.0f}, 0.2f, 0.2f);
     },
     0.0f, 0.25f, 0.2f, 0},
    {"Parallelogram", quillray::KindParallelograms,
     [](TestScene& scene, uint32_t material) {
         const float3 corner{-0.8f, -0.8f, 0.0f}, u{1.6f, 0.0f, 0.0f}, v{0.0f, 1.6f, 0.0f};
         return scene.primitives(quillray::KindParallelograms, "primitives.cu::__intersection__parallelogram",
                                 material, {{0, 12, &corner}, {2, 12, &u}, {3, 12, &v}}, 1);
     },
     0.0f, 0.0f, 0.0f, 0},
    {"Parallelepiped", quillray::KindParallelepipeds,
     [](TestScene& scene, uint32_t material) {
         const float3 corner{-0.6f, -0.6f, -0.6f}, u{1.2f, 0.0f, 0.0f}, v{0.0f, 1.2f, 0.0f},
             w{0.0f, 0.0f, 1.2f};
         return scene.primitives(quillray::KindParallelepipeds, "primitives.cu::__intersection__parallelepiped",
                                 material, {{0, 12, &corner}, {2, 12, &u}, {3, 12, &v}, {4, 12, &w}}, 1);
     },
     0.0f, 0.0f, 0.6f, 0},
    // Triangle 0 is the lower right half of the square, triangle 1 the upper left.
    {"Mesh", quillray::KindMesh,
     [](TestScene& scene, uint32_t material) {
         return scene.mesh(material, {{-0.8f, -0.8f, 0.0f}, {0.8f, -0.8f, 0.0f}, {0.8f, 0.8f, 0.0f}, {-0.8f, 0.8f, 0.0f}},
                           {0, 1, 2, 0, 2, 3});
     },
     -0.4f, 0.4f, 0.0f, 1},
    {"LinearCurve", quillray::KindCurvesLinear,
     [](TestScene& scene, uint32_t material) {
         return scene.curves(quillray::KindCurvesLinear, material, {{-0.7f, 0.0f, 0.0f}, {0.7f, 0.0f, 0.0f}},
                             {0.3f, 0.3f}, {0});
     },
     0.0f, 0.0f, 0.3f, 0},
    // The segment runs from (P0 + 4 P1 + P2) / 6 = (-0.3, 0, 0) to (0.3, 0, 0).
    {"CubicBSpline", quillray::KindBSplineCubic,
     [](TestScene& scene, uint32_t material) {
         return scene.curves(quillray::KindBSplineCubic, material,
                             {{-0.9f, 0.0f, 0.0f}, {-0.3f, 0.0f, 0.0f}, {0.3f, 0.0f, 0.0f}, {0.9f, 0.0f, 0.0f}},
                             {0.3f, 0.3f, 0.3f, 0.3f}, {0});
     },
     0.0f, 0.0f, 0.3f, 0},
};

class EveryKind : public testing::TestWithParam<KindCase> {};

TEST_P(EveryKind, IsHitWhereItStandsAndMissedAroundIt) {
    const KindCase& c = GetParam();
    TestScene scene;
    const uint32_t geometry = c.build(scene, scene.diffuse(kEmission, 1.0f));
    scene.render(4);

    const TestScene::Pixel hit = scene.pixelOf(c.probeX, c.probeY);
    expectColour(kEmission, scene.colour(hit), "probe");
    expectPick({geometry, c.kind, c.primitive, 0u}, scene.pick(hit), "probe");
    const float4 position = scene.hitPosition(hit);
    EXPECT_NEAR(c.surfaceZ, position.z, 0.01f);
    EXPECT_NEAR(5.0f - c.surfaceZ, position.w, 0.05f) << "the distance from the eye";

    const float far = 1.35f;
    const TestScene::Pixel misses[] = {scene.pixelOf(far, 0.0f), scene.pixelOf(-far, 0.0f), scene.pixelOf(0.0f, far),
                                       scene.pixelOf(0.0f, -far), {0, 0}, {32, 32}};
    for (const TestScene::Pixel& miss : misses) {
        const std::string where = "pixel " + std::to_string(miss.x) + ", " + std::to_string(miss.y);
        expectColour(scene.options().background, scene.colour(miss), where);
        expectPick(qr7test::kBackgroundPick, scene.pick(miss), where);
        EXPECT_EQ(0.0f, scene.hitPosition(miss).w) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(ProgramsRender, EveryKind, testing::ValuesIn(kKindCases),
                         [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// A tube that turns away from the camera is seen along its length near its thin end, where
// the ray runs almost parallel to the curve: no start on the pieces may be lost there.
TEST(ProgramsRender, BezierTubeSeenAlongItsLengthHasNoHoles) {
    TestScene scene;
    const uint32_t geometry = bezier(scene, scene.diffuse(kEmission, 1.0f), {0.0f, 0.0f, 0.0f}, {3.2f, 4.8f, -6.0f},
                                     {4.8f, -3.2f, -2.0f}, {8.0f, 2.0f, -4.0f}, 0.2f, 0.6f);
    scene.render(1);
    for (const float along : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const TestScene::Pixel pixel = scene.pixelOf(0.05f + 0.15f * along, 0.1f + 0.39f * along);
        EXPECT_EQ(geometry, scene.pick(pixel).geometry) << "at " << along << " of the way up the tube";
    }
}

// A floor below the line of sight, raised by a displacement texture of ones by a tenth of its
// shorter edge, from y = -0.5 to -0.3. Camera rays that meet the raised floor above a certain
// angle reach the base plane only beyond the floor's far edge, far from the flat floor's box:
// they find the floor only in boxes grown for the texture, and setting the texture after a first
// render must grow them. The traversal skips a box only below the root of the structure, so
// copies of the floor far outside the view give it one.
TEST(ProgramsRender, ADisplacementTextureRaisesAParallelogram) {
    TestScene scene({.width = 33, .height = 65});
    std::vector<float3> corners{{-1.0f, -0.5f, 1.0f}};
    for (int i = 1; i < 16; ++i)
        corners.push_back({-1.0f + 10.0f * float(i), -0.5f, 1.0f});
    const std::vector<float3> us(corners.size(), {2.0f, 0.0f, 0.0f}), vs(corners.size(), {0.0f, 0.0f, -2.0f});
    const uint32_t floor =
        scene.primitives(quillray::KindParallelograms, "primitives.cu::__intersection__parallelogram",
                         scene.diffuse(kEmission, 1.0f),
                         {{0, 12, corners.data()}, {2, 12, us.data()}, {3, 12, vs.data()}}, uint32_t(corners.size()));
    // Rays through this pixel meet the raised floor and reach y = -0.5 beyond z = -2.
    const TestScene::Pixel pixel = scene.pixelOf(0.0f, -0.29f);
    scene.render(1);
    expectPick(qr7test::kBackgroundPick, scene.pick(pixel), "the flat floor");

    const float one = 1.0f;
    const uint32_t texture = ApiSetupTexture(scene.id(), 1, 1, 32, 1, 0, &one, nullptr);
    ASSERT_EQ(1u, ApiSetupDisplacementTexture(scene.id(), floor, texture));
    scene.render(1);
    expectPick({floor, quillray::KindParallelograms, 0u, 0u}, scene.pick(pixel), "the raised floor");
    EXPECT_NEAR(-0.5f + 2.0f * quillray::kDisplacementScale, scene.hitPosition(pixel).y, 1e-4f);
}

// ---- The images -------------------------------------------------------------------------------

uint32_t sphere(TestScene& scene, uint32_t material, float3 centre, float radius) {
    return scene.primitives(quillray::KindParticleSet, "primitives.cu::__intersection__sphere", material,
                            {{0, 12, &centre}, {4, 4, &radius}}, 1);
}

// The image comes out top row first, and the id image describes the same pixels.
TEST(ProgramsRender, ImageIsUprightAndAgreesWithTheIdImage) {
    TestScene scene;
    const uint32_t geometry = sphere(scene, scene.diffuse(kEmission, 1.0f), {0.0f, 0.8f, 0.0f}, 0.4f);
    scene.render(1);

    const std::vector<float> image = scene.rawImage();
    const std::vector<uint64_t> ids = scene.idImage();
    const uint32_t width = scene.options().width, height = scene.options().height;
    ASSERT_EQ(size_t{width} * height, ids.size());
    uint32_t hitsAbove = 0, hitsBelow = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t pixel = size_t{y} * width + x;
            const bool hit = (ids[pixel] & 0x3FFFFFFFu) == geometry;
            EXPECT_EQ(hit ? kEmission.x : scene.options().background.x, image[4 * pixel]) << x << ", " << y;
            (y < height / 2 ? hitsAbove : hitsBelow) += hit;
        }
    EXPECT_GT(hitsAbove, 20u);
    EXPECT_EQ(0u, hitsBelow);
}

// A sphere between a light and a wall: the wall is dark behind the sphere and lit beside it.
TEST(ProgramsRender, LightsCastShadows) {
    TestScene scene;
    const uint32_t grey = scene.diffuse({0.7f, 0.7f, 0.7f});
    scene.mesh(grey, {{-4.0f, -4.0f, -1.0f}, {4.0f, -4.0f, -1.0f}, {4.0f, 4.0f, -1.0f}, {-4.0f, 4.0f, -1.0f}},
               {0, 1, 2, 0, 2, 3});
    sphere(scene, grey, {0.0f, 0.0f, 0.0f}, 0.5f);
    quillray::LightData light{};
    light.kind = quillray::LIGHT_SPHERE;
    light.position = {3.0f, 0.0f, 3.0f};
    light.radius = 0.2f;
    light.color = {1.0f, 1.0f, 1.0f};
    light.intensity = 200.0f;
    scene.lights({light});
    scene.render(16, 4);

    // The light, the sphere's centre and (-1, 0, -1) on the wall are in line; (1, 0, -1) is
    // in the open. The camera at z = 5 sees the wall at z = -1 scaled by 5 / 6 on the plane z = 0.
    const float shadow = scene.colour(scene.pixelOf(-5.0f / 6.0f, 0.0f)).x;
    const float lit = scene.colour(scene.pixelOf(5.0f / 6.0f, 0.0f)).x;
    EXPECT_GT(lit, 0.05f);
    EXPECT_LT(shadow, 0.2f * lit);
}

// Radiance that is not finite shows as bad_color (1, 0, 1) instead of spoiling the average.
TEST(ProgramsRender, NonFiniteRadianceShowsTheBadColour) {
    TestScene scene;
    const float3 corner{-0.8f, -0.8f, 0.0f}, u{1.6f, 0.0f, 0.0f}, v{0.0f, 1.6f, 0.0f};
    scene.primitives(quillray::KindParallelograms, "primitives.cu::__intersection__parallelogram",
                     scene.diffuse({0.5f, 0.5f, 0.5f}), {{0, 12, &corner}, {2, 12, &u}, {3, 12, &v}}, 1);
    quillray::LightData light{};
    light.kind = quillray::LIGHT_SPHERE;
    light.position = {0.0f, 0.0f, 3.0f};
    light.radius = 0.5f;
    light.color = {1.0f, 1.0f, 1.0f};
    light.intensity = INFINITY;
    scene.lights({light});
    scene.render(2);

    expectColour({1.0f, 0.0f, 1.0f}, scene.colour(scene.pixelOf(0.0f, 0.0f)), "lit");
    expectColour(scene.options().background, scene.colour({0, 0}), "background");
}

// Among other lights, one that is not finite still shows: next-event estimation chooses one light
// per hit through the light tree, whose weights it spoils. Paths of one segment: only the light
// samples can find it.
TEST(ProgramsRender, NonFiniteLightAmongOthersShowsTheBadColour) {
    TestScene scene;
    const char* names[] = {"path_seg_range"};
    const int32_t range[] = {1, 1};
    ASSERT_EQ(1u, ApiUpdateVariables(scene.id(), nullptr, nullptr, 0, nullptr, nullptr, 0, names, range, 1, nullptr,
                                     nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0));
    const float3 corner{-0.8f, -0.8f, 0.0f}, u{1.6f, 0.0f, 0.0f}, v{0.0f, 1.6f, 0.0f};
    scene.primitives(quillray::KindParallelograms, "primitives.cu::__intersection__parallelogram",
                     scene.diffuse({0.5f, 0.5f, 0.5f}), {{0, 12, &corner}, {2, 12, &u}, {3, 12, &v}}, 1);
    const float3 kOutOfView[] = {{-2.5f, 0.0f, 1.0f}, {2.5f, 0.0f, 1.0f}, {0.0f, 2.5f, 1.0f}};  // no ray meets them
    std::vector<quillray::LightData> lights(3);
    for (size_t i = 0; i < lights.size(); ++i) {
        lights[i].kind = quillray::LIGHT_SPHERE;
        lights[i].position = kOutOfView[i];
        lights[i].radius = 0.3f;
        lights[i].color = {1.0f, 1.0f, 1.0f};
        lights[i].intensity = i == 1 ? NAN : 2.0f;
    }
    scene.lights(lights);
    scene.render(2);

    expectColour({1.0f, 0.0f, 1.0f}, scene.colour(scene.pixelOf(0.0f, 0.0f)), "lit");
    expectColour(scene.options().background, scene.colour({0, 0}), "background");
}

// ---- Miss programs and guides -----------------------------------------------------------------

// Under a constant environment a convex white-lit surface shows its colour times the
// environment: every direction of its hemisphere reaches the sky.
TEST(ProgramsRender, AmbientMissIsTheEnvironmentThatLightsTheScene) {
    const float3 ambient{0.2f, 0.3f, 0.4f};
    TestScene scene({.ambient = ambient, .miss = "miss.cu::__miss__ambient"});
    const float3 colour{0.5f, 0.8f, 1.0f};
    sphere(scene, scene.diffuse(colour), {0.0f, 0.0f, 0.0f}, 0.8f);
    scene.render(4);

    expectColour(ambient, scene.colour({0, 0}), "sky");
    expectColour({colour.x * ambient.x, colour.y * ambient.y, colour.z * ambient.z}, scene.colour(scene.pixelOf(0.0f, 0.0f)), "sphere");
}

// The albedo guide is the surface colour (the background's colour where nothing is hit), the
// normal guide the world-space normal facing the camera.
TEST(ProgramsRender, GuidesDescribeTheFirstHit) {
    TestScene scene;
    ASSERT_EQ(1u, ApiSetSaveAlbedoState(scene.id(), 1));
    ASSERT_EQ(1u, ApiSetSaveNormalsState(scene.id(), 1));
    const uint32_t geometry = sphere(scene, scene.diffuse(kEmission), {0.0f, 0.0f, 0.0f}, 0.8f);
    ASSERT_EQ(1u, ApiSetupConstColor(scene.id(), geometry, {0.5f, 1.0f, 1.0f}));
    scene.render(2);

    void* albedo = nullptr;
    void* normals = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(1u, ApiGetAlbedoBuffer(scene.id(), &albedo, &bytes, nullptr));
    ASSERT_EQ(1u, ApiGetNormalBuffer(scene.id(), &normals, &bytes, nullptr));
    ASSERT_TRUE(albedo && normals);
    const TestScene::Pixel centre = scene.pixelOf(0.0f, 0.0f);
    const size_t pixel = size_t{centre.y} * scene.options().width + centre.x;
    const float4 a = static_cast<const float4*>(albedo)[pixel];
    const float4 n = static_cast<const float4*>(normals)[pixel];
    expectColour({0.45f, 0.6f, 0.3f}, a, "albedo of the sphere");
    EXPECT_NEAR(1.0f, n.z, 0.01f) << "the normal facing the camera";
    expectColour(scene.options().background, static_cast<const float4*>(albedo)[0], "albedo of the background");
    EXPECT_GT(static_cast<const float4*>(normals)[0].z, 0.9f) << "the background faces the camera too";
}

// ---- Devices ----------------------------------------------------------------------------------

struct Images {
    uint32_t devices = 0;
    std::vector<float> colour;
    std::vector<uint64_t> ids;
    std::vector<float> hits;
};

// Every kind of geometry, two lights and the environment at 70 x 40 pixels: with three devices
// the right-hand tiles are padding, and two launches use both gather kernels.
Images renderBusyScene() {
    TestScene scene({.width = 70, .height = 40, .ambient = {0.2f, 0.25f, 0.3f}});
    const uint32_t red = scene.diffuse({0.8f, 0.3f, 0.2f}), grey = scene.diffuse({0.6f, 0.6f, 0.6f}),
                   glow = scene.diffuse({1.0f, 0.9f, 0.6f}, 2.0f);
    scene.mesh(grey, {{-4.0f, -1.0f, -4.0f}, {4.0f, -1.0f, -4.0f}, {4.0f, -1.0f, 4.0f}, {-4.0f, -1.0f, 4.0f}},
               {0, 2, 1, 0, 3, 2});
    const float3 centres[] = {{-2.0f, -0.6f, 0.0f}, {-1.3f, -0.7f, 0.5f}, {2.1f, 0.6f, -0.5f}};
    const float radii[] = {0.4f, 0.3f, 0.5f};
    scene.primitives(quillray::KindParticleSet, "primitives.cu::__intersection__sphere", red,
                     {{0, 12, centres}, {4, 4, radii}}, 3);
    const float3 corner{-0.4f, -1.0f, -0.4f}, u{0.8f, 0.0f, 0.2f}, v{0.0f, 1.1f, 0.0f}, w{-0.2f, 0.0f, 0.8f};
    scene.primitives(quillray::KindParallelepipeds, "primitives.cu::__intersection__parallelepiped", grey,
                     {{0, 12, &corner}, {2, 12, &u}, {3, 12, &v}, {4, 12, &w}}, 1);
    bezier(scene, glow, {0.8f, -1.0f, 0.5f}, {1.2f, 0.5f, 0.5f}, {1.8f, -0.5f, 0.0f}, {2.4f, -0.8f, 0.5f}, 0.1f, 0.2f);
    scene.curves(quillray::KindBSplineCubic, red,
                 {{-2.5f, 1.2f, 0.0f}, {-1.5f, 0.6f, 0.0f}, {-0.5f, 1.3f, 0.0f}, {0.5f, 0.8f, 0.0f}, {1.5f, 1.4f, 0.0f}},
                 {0.1f, 0.15f, 0.1f, 0.15f, 0.1f}, {0, 1});
    quillray::LightData lights[2]{};
    lights[0].kind = quillray::LIGHT_SPHERE;
    lights[0].position = {-2.0f, 3.0f, 3.0f};
    lights[0].radius = 0.3f;
    lights[0].color = {1.0f, 0.9f, 0.8f};
    lights[0].intensity = 60.0f;
    lights[1].kind = quillray::LIGHT_PARALLELOGRAM;
    lights[1].position = {1.0f, 3.0f, 0.0f};
    lights[1].u = {0.0f, 0.0f, 1.0f};
    lights[1].v = {1.0f, 0.0f, 0.0f};
    lights[1].color = {0.6f, 0.7f, 1.0f};
    lights[1].intensity = 5.0f;
    scene.lights({lights[0], lights[1]});
    scene.render(6, 3);

    uint32_t devices = 0;
    while (ApiCudaOrdinal(scene.id(), devices) != 0xFFFFFFFFu)
        ++devices;
    return {devices, scene.rawImage(), scene.idImage(), scene.hitPositions()};
}

template <class T>
void send(int fd, const std::vector<T>& values) {
    const auto* bytes = reinterpret_cast<const char*>(values.data());
    for (size_t sent = 0, size = values.size() * sizeof(T); sent < size;) {
        const ssize_t n = write(fd, bytes + sent, size - sent);
        if (n <= 0)
            _exit(2);
        sent += static_cast<size_t>(n);
    }
}

template <class T>
std::vector<T> receive(int fd, size_t count) {
    std::vector<T> values(count);
    auto* bytes = reinterpret_cast<char*>(values.data());
    size_t got = 0;
    for (const size_t size = count * sizeof(T); got < size;) {
        const ssize_t n = read(fd, bytes + got, size - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    values.resize(got / sizeof(T));
    return values;
}

// The device table is fixed at a process's first call, so other devices render in a child
// process forked before it.
Images renderInChild(const char* deviceList, size_t pixels) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        setenv("QUILLRAY_CPU_DEVICES", deviceList, 1);
        const Images images = renderBusyScene();
        send(pipeEnds[1], std::vector<uint32_t>{images.devices});
        send(pipeEnds[1], images.colour);
        send(pipeEnds[1], images.ids);
        send(pipeEnds[1], images.hits);
        _exit(0);
    }
    close(pipeEnds[1]);
    Images images;
    const std::vector<uint32_t> devices = receive<uint32_t>(pipeEnds[0], 1);
    images.devices = devices.empty() ? 0 : devices[0];
    images.colour = receive<float>(pipeEnds[0], 4 * pixels);
    images.ids = receive<uint64_t>(pipeEnds[0], pixels);
    images.hits = receive<float>(pipeEnds[0], 4 * pixels);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return images;
}

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(ProgramsRender, OneAndThreeDevicesRenderTheSameBits) {
    const size_t pixels = 70 * 40;
    // Three equal devices relocate the primary's structures; with a device of another compute
    // capability that one builds its own.
    const Images three = renderInChild("3", pixels);
    const Images mixed = renderInChild("8.6,8.6,7.5", pixels);
    setenv("QUILLRAY_CPU_DEVICES", "1", 1);
    const Images one = renderBusyScene();

    ASSERT_EQ(1u, one.devices);
    ASSERT_EQ(4 * pixels, one.colour.size());
    for (const Images* other : {&three, &mixed}) {
        ASSERT_EQ(3u, other->devices);
        EXPECT_TRUE(sameBits(one.colour, other->colour));
        EXPECT_TRUE(sameBits(one.ids, other->ids));
        EXPECT_TRUE(sameBits(one.hits, other->hits));
    }
}

}  // namespace
