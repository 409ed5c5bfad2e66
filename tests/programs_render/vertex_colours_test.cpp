// Colours per vertex and per control point (buffer 1 with as many colours as buffer 0 has
// elements) against the analytic blend: an emissive quad of two triangles and emissive curves,
// unlit and with no environment, show exactly their colour, as does their albedo guide. A pixel
// wholly inside one triangle averages a linear function over its square: the value at its centre.
#include "test_scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using qr7test::float3;
using qr7test::TestScene;

constexpr uint32_t kSamples = 64;
constexpr float kEyeDistance = 5.0f;  // the test scene's camera, on the z axis
// The sample mean of the pixel jitter is the pixel's centre to within about a sample's share of it.
constexpr float kTolerance = 0.01f;

float3 blend(float3 a, float3 b, float3 c, float wa, float wb, float wc) {
    return {a.x * wa + b.x * wb + c.x * wc, a.y * wa + b.y * wb + c.y * wc, a.z * wa + b.z * wb + c.z * wc};
}

struct Triangle2 {
    std::array<std::pair<float, float>, 3> corners;

    // Barycentric weights of (x, y), or nothing outside the triangle.
    std::optional<std::array<float, 3>> weights(float x, float y) const {
        const auto [ax, ay] = corners[0];
        const auto [bx, by] = corners[1];
        const auto [cx, cy] = corners[2];
        const float area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
        const float wb = ((x - ax) * (cy - ay) - (cx - ax) * (y - ay)) / area;
        const float wc = ((bx - ax) * (y - ay) - (x - ax) * (by - ay)) / area;
        const float wa = 1.0f - wb - wc;
        if (wa < 0.0f || wb < 0.0f || wc < 0.0f)
            return std::nullopt;
        return std::array<float, 3>{wa, wb, wc};
    }
};

void expectNear(float3 expected, const float* actual, const std::string& where) {
    EXPECT_NEAR(expected.x, actual[0], kTolerance) << where;
    EXPECT_NEAR(expected.y, actual[1], kTolerance) << where;
    EXPECT_NEAR(expected.z, actual[2], kTolerance) << where;
}

const std::vector<float3> kQuad = {{-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {-1.0f, 1.0f, 0.0f}};
const std::vector<uint32_t> kQuadFaces = {0, 1, 2, 0, 2, 3};

struct MeshCase {
    const char* name;
    std::vector<float3> colours;
    bool perVertex;
};

class MeshColours : public testing::TestWithParam<MeshCase> {};

// Four colours for four vertices blend across each triangle; two colours for the two triangles
// stay flat on each.
TEST_P(MeshColours, MatchTheBarycentricBlendInTheImageAndTheAlbedoGuide) {
    const MeshCase& param = GetParam();
    TestScene scene;
    ASSERT_EQ(1u, ApiSetSaveAlbedoState(scene.id(), 1));
    scene.mesh(scene.diffuse({1.0f, 1.0f, 1.0f}, 1.0f), kQuad, kQuadFaces, param.colours);
    scene.render(kSamples);
    const std::vector<float> image = scene.rawImage(), albedo = scene.albedoImage();
    ASSERT_EQ(image.size(), albedo.size());
    const float pixelSize = scene.planePoint({1, 0}).first - scene.planePoint({0, 0}).first;
    int checked = 0;
    for (uint32_t face = 0; face < 2; ++face) {
        Triangle2 triangle;
        for (int k = 0; k < 3; ++k) {
            const float3 v = kQuad[kQuadFaces[3 * face + k]];
            triangle.corners[k] = {v.x, v.y};
        }
        for (uint32_t y = 0; y < scene.options().height; ++y) {
            for (uint32_t x = 0; x < scene.options().width; ++x) {
                const auto [px, py] = scene.planePoint({x, y});
                const float h = 0.5f * pixelSize;
                if (!triangle.weights(px - h, py - h) || !triangle.weights(px + h, py - h) ||
                    !triangle.weights(px - h, py + h) || !triangle.weights(px + h, py + h))
                    continue;
                const auto w = *triangle.weights(px, py);
                const uint32_t* corner = &kQuadFaces[3 * face];
                const float3 expected = param.perVertex ? blend(param.colours[corner[0]], param.colours[corner[1]],
                                                                param.colours[corner[2]], w[0], w[1], w[2])
                                                        : param.colours[face];
                const size_t at = (size_t{y} * scene.options().width + x) * 4;
                const std::string where = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                expectNear(expected, &image[at], where + " of the image");
                expectNear(expected, &albedo[at], where + " of the albedo guide");
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(
    VertexColours, MeshColours,
    testing::Values(MeshCase{"PerVertex", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}, true},
                    MeshCase{"PerTriangle", {{0.9f, 0.2f, 0.1f}, {0.1f, 0.3f, 0.8f}}, false}),
    [](const testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });

struct CurveCase {
    const char* name;
    uint32_t kind;
    uint32_t degree;
};

class CurveColours : public testing::TestWithParam<CurveCase> {};

// Evenly spaced control points on the x axis with colours affine in x: every basis of degree 1
// to 3 reproduces affine functions, so along the centre line the colour is that function of x
// (and the curve parameter of a hit is where it projects onto the centre line).
TEST_P(CurveColours, MatchTheBlendAlongTheCurveParameter) {
    const CurveCase& param = GetParam();
    const auto colourAt = [](float x) { return float3{0.5f + 0.4f * x, 0.5f - 0.4f * x, 0.25f}; };
    std::vector<float3> points, colours;
    const int count = 7;
    for (int i = 0; i < count; ++i) {
        const float x = -1.2f + 2.4f * static_cast<float>(i) / (count - 1);
        points.push_back({x, 0.0f, 0.0f});
        colours.push_back(colourAt(x));
    }
    std::vector<uint32_t> segments;
    for (uint32_t i = 0; i + param.degree < count; ++i)
        segments.push_back(i);
    TestScene scene;
    ASSERT_EQ(1u, ApiSetSaveAlbedoState(scene.id(), 1));
    const float radius = 0.2f;
    scene.curves(param.kind, scene.diffuse({1.0f, 1.0f, 1.0f}, 1.0f), points, std::vector<float>(count, radius),
                 segments, colours);
    scene.render(kSamples);
    const std::vector<float> image = scene.rawImage(), albedo = scene.albedoImage();
    const uint32_t row = scene.pixelOf(0.0f, 0.0f).y;
    int checked = 0;
    for (uint32_t x = 0; x < scene.options().width; ++x) {
        // The ray through the pixel's centre meets the curve at its front, z = radius.
        const float px = scene.planePoint({x, row}).first * (kEyeDistance - radius) / kEyeDistance;
        if (std::fabs(px) > 0.5f)
            continue;  // away from the ends, where the curve of higher degree starts later
        const size_t at = (size_t{row} * scene.options().width + x) * 4;
        const std::string where = "pixel " + std::to_string(x) + " of the centre row";
        expectNear(colourAt(px), &image[at], where);
        expectNear(colourAt(px), &albedo[at], where + " of the albedo guide");
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

INSTANTIATE_TEST_SUITE_P(VertexColours, CurveColours,
                         testing::Values(CurveCase{"Linear", quillray::KindCurvesLinear, 1},
                                         CurveCase{"QuadraticBSpline", quillray::KindBSplineQuadratic, 2},
                                         CurveCase{"CubicBSpline", quillray::KindBSplineCubic, 3}),
                         [](const testing::TestParamInfo<CurveCase>& info) { return std::string(info.param.name); });

}  // namespace
