// A non-finite input (a NaN colour, emission, index of refraction, normal or vertex) spoils only
// the samples whose paths meet it: they show bad_color, the image holds no NaN or infinity, and
// every pixel that never sees the broken object is bit for bit what it is without it. The
// object stands in front of an unlit backdrop, whose paths end where they hit it, so only camera
// rays meet the object. The denoiser's guides stay finite too: a denoiser filters across pixels,
// so a NaN there could reach the neighbours.
#include "physics_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using qr7test::float3;
using qr7test::float4;
using qr7test::PhysicsScene;

constexpr uint32_t kSize = 32;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float3 kBadColour{1.0f, 0.0f, 1.0f};

// The object: a sphere of radius 0.6 at the origin, or the square |x|, |y| < 0.6 of the plane z = 0.
enum class Shape { Sphere, Square };
constexpr float kExtent = 0.6f;

// What the pixels wholly on the object show.
enum class Outcome {
    BadColour,
    Sanitised,  // some finite colour: the input was made harmless
    Vanishes,   // what is behind the object: the broken primitives are never hit
};

struct BadInput {
    const char* name;
    Shape shape;
    std::function<void(PhysicsScene&)> build;
    Outcome outcome;
};

void sphereOf(PhysicsScene& scene, const qr7test::Material& material) {
    scene.sphere(scene.material(material), {0.0f, 0.0f, 0.0f}, kExtent);
}

// The square as two triangles with per-vertex normals (buffer 3).
void squareOf(PhysicsScene& scene, const std::vector<float3>& vertices, const std::vector<float3>& normals) {
    const uint32_t grey =
        scene.material({qr7test::kDiffuse, {{"light_emission", 1.0f}}, {{"base_color", {0.5f, 0.5f, 0.5f}}}});
    const uint32_t ids[] = {0, 2, 3}, sizes[] = {sizeof(float3), 3 * sizeof(uint32_t), sizeof(float3)};
    const uint32_t faces[] = {0, 1, 2, 0, 2, 3};
    char error[16384] = "";
    const uint32_t mesh = ApiSetupTrianglesGeometry(scene.id(), quillray::KindMesh, ids, sizes, 3, grey, error);
    ASSERT_NE(0xFFFFFFFFu, mesh) << error;
    ASSERT_EQ(1u, ApiUploadGeometryMeshFaces(scene.id(), mesh, vertices.data(), 4, faces, 2, error)) << error;
    ASSERT_EQ(1u, ApiUploadGeometryMeshNormals(scene.id(), mesh, normals.data(), 4, nullptr, 0, error)) << error;
}

const std::vector<float3> kSquare{
    {-kExtent, -kExtent, 0.0f}, {kExtent, -kExtent, 0.0f}, {kExtent, kExtent, 0.0f}, {-kExtent, kExtent, 0.0f}};
const std::vector<float3> kUp(4, {0.0f, 0.0f, 1.0f});

// A sphere of `material`.
BadInput sphereCase(const char* name, const qr7test::Material& material, Outcome outcome) {
    return {name, Shape::Sphere, [material](PhysicsScene& scene) { sphereOf(scene, material); }, outcome};
}

const BadInput kNaNBaseColour =
    sphereCase("NaNBaseColour", {qr7test::kDiffuse, {}, {{"base_color", {kNaN, 0.5f, 0.5f}}}}, Outcome::BadColour);
const BadInput kNaNEmission =
    sphereCase("NaNEmission", {qr7test::kEmissive, {{"light_emission", kNaN}}}, Outcome::BadColour);
const BadInput kInfiniteEmission =
    sphereCase("InfiniteEmission", {qr7test::kEmissive, {{"light_emission", INFINITY}}}, Outcome::BadColour);
// Roughness is clamped to [0, 1], which takes NaN to 0: a mirror.
const BadInput kNaNRoughness =
    sphereCase("NaNRoughness", {qr7test::kMetal, {{"base_roughness", kNaN}}}, Outcome::Sanitised);
// Whether such a path ends in bad_color or in black is the path tracer's choice.
const BadInput kNaNRefractionIndex = sphereCase(
    "NaNRefractionIndex", {qr7test::kDielectric, {}, {{"refraction_index", {kNaN, kNaN, kNaN}}}}, Outcome::Sanitised);
// The square with `vertices` and `normals`.
BadInput squareCase(const char* name, const std::vector<float3>& vertices, const std::vector<float3>& normals,
                    Outcome outcome) {
    return {name, Shape::Square, [=](PhysicsScene& scene) { squareOf(scene, vertices, normals); }, outcome};
}

std::vector<float3> replaced(std::vector<float3> points, size_t i, float3 value) {
    points[i] = value;
    return points;
}

// Shading falls back to the geometric normal where the shading normal does not face the viewer.
const BadInput kNaNVertexNormal =
    squareCase("NaNVertexNormal", kSquare, replaced(kUp, 0, {kNaN, 0.0f, 1.0f}), Outcome::Sanitised);
// Both triangles share the vertex; like a GPU's, the traversal never hits them.
const BadInput kNaNVertex =
    squareCase("NaNVertex", replaced(kSquare, 2, {kNaN, kExtent, 0.0f}), kUp, Outcome::Vanishes);

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Whether the camera ray through image point (column, row) meets the object.
bool meetsObject(const qr7test::SceneOptions& options, Shape shape, float column, float row) {
    const qr7test::Ray ray = qr7test::cameraRay(options, column, row);
    const float3 o = ray.origin, d = ray.direction;
    if (shape == Shape::Square) {
        const float t = -o.z / d.z;
        return std::fabs(o.x + t * d.x) < kExtent && std::fabs(o.y + t * d.y) < kExtent;
    }
    const float b = o.x * d.x + o.y * d.y + o.z * d.z;
    return b * b - (o.x * o.x + o.y * o.y + o.z * o.z - kExtent * kExtent) > 0.0f;
}

// The share of a pixel, grown by half a pixel on each side, whose rays meet the object, on a
// grid fine enough that a pixel sampled nowhere near it comes out 0.
float coverage(const qr7test::SceneOptions& options, Shape shape, uint32_t x, uint32_t y) {
    constexpr int kSteps = 8;
    int hits = 0;
    for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j)
            hits += meetsObject(options, shape, static_cast<float>(x) - 0.5f + 2.0f * i / kSteps,
                                static_cast<float>(y) - 0.5f + 2.0f * j / kSteps);
    return static_cast<float>(hits) / ((kSteps + 1) * (kSteps + 1));
}

struct Images {
    std::vector<float4> colour, albedo, normals;
};

Images render(const std::function<void(PhysicsScene&)>& addObject) {
    PhysicsScene scene({.width = kSize, .height = kSize});
    scene.saveGuides();
    const uint32_t backdrop = scene.material({qr7test::kUnlit, {}, {{"base_color", {0.3f, 0.6f, 0.9f}}}});
    scene.parallelogram(backdrop, {-4.0f, -4.0f, -1.0f}, {8.0f, 0.0f, 0.0f}, {0.0f, 8.0f, 0.0f});
    addObject(scene);
    scene.render(16, 4);
    return {scene.image(), scene.albedo(), scene.normals()};
}

bool finite(float4 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w); }
bool same(float4 p, float4 q) { return p.x == q.x && p.y == q.y && p.z == q.z && p.w == q.w; }

class BadInputs : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, ShowTheBadColourWhereTheyAreSeenAndNowhereElse) {
    const BadInput& c = GetParam();
    const std::vector<float4> without = render([](PhysicsScene&) {}).colour;
    const std::vector<float4> with = render(c.build).colour;
    const qr7test::SceneOptions camera{.width = kSize, .height = kSize};

    int onObject = 0, offObject = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            const std::string where = "pixel " + std::to_string(x) + ", " + std::to_string(y);
            const size_t i = size_t{y} * kSize + x;
            const float4 p = with[i];
            EXPECT_TRUE(finite(p)) << where;
            const float share = coverage(camera, c.shape, x, y);
            if (share == 0.0f) {
                ++offObject;
                EXPECT_TRUE(same(p, without[i])) << where;
                continue;
            }
            if (share < 1.0f)
                continue;
            ++onObject;
            if (c.outcome == Outcome::BadColour) {
                EXPECT_NEAR(kBadColour.x, p.x, 1e-5f) << where;
                EXPECT_NEAR(kBadColour.y, p.y, 1e-5f) << where;
                EXPECT_NEAR(kBadColour.z, p.z, 1e-5f) << where;
            } else if (c.outcome == Outcome::Vanishes) {
                EXPECT_TRUE(same(p, without[i])) << where;
            }
        }
    EXPECT_GT(offObject, 300);
    EXPECT_GT(onObject, 30);
}

class BadInputGuides : public BadInputs {};

TEST_P(BadInputGuides, StayFinite) {
    const Images images = render(GetParam().build);
    for (size_t i = 0; i < images.albedo.size(); ++i) {
        const std::string where = "pixel " + std::to_string(i % kSize) + ", " + std::to_string(i / kSize);
        EXPECT_TRUE(finite(images.albedo[i])) << "albedo, " << where;
        EXPECT_TRUE(finite(images.normals[i])) << "normal, " << where;
    }
}

std::string caseName(const testing::TestParamInfo<BadInput>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Physics, BadInputs,
                         testing::Values(kNaNBaseColour, kNaNEmission, kInfiniteEmission, kNaNRoughness,
                                         kNaNRefractionIndex, kNaNVertexNormal, kNaNVertex),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Physics, BadInputGuides,
                         testing::Values(kNaNBaseColour, kNaNEmission, kInfiniteEmission, kNaNRoughness,
                                         kNaNRefractionIndex, kNaNVertexNormal, kNaNVertex),
                         caseName);

}  // namespace
