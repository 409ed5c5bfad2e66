// Emissive round linear curves of one radius are sampled by next-event estimation over the
// cylinders of their segments: the Lambertian plane under a long thin glowing tube shows rho E / pi,
// E integrated numerically over the tube's side and its two end spheres, and leaving the tube to
// the BSDF samples (emissive_sampling 0) converges to the same light with far more noise.
#include "lit_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using qr7test::float3;
using qr7test::PhysicsScene;

constexpr uint32_t kSize = 32;
constexpr float kRadiance = 20.0f;
constexpr float kHeight = 1.0f;       // the tube's axis runs along x at y = 0, z = kHeight
constexpr float kHalfLength = 3.0f;   // from x = -3 to 3, in six segments
constexpr float kTubeRadius = 0.04f;
constexpr double kPi = std::numbers::pi;

// Hidden from the camera, which sees the plane through the tube.
constexpr int32_t kHiddenTwoSided = 3;

void buildTubeScene(PhysicsScene& scene) {
    qr7test::buildLitPlane(scene, {});
    std::vector<float3> points;
    for (int i = 0; i <= 6; ++i)
        points.push_back({-kHalfLength + static_cast<float>(i), 0.0f, kHeight});
    const std::vector<float> radii(points.size(), kTubeRadius);
    scene.curves(quillray::KindCurvesLinear, scene.material(qr7test::emissive(kRadiance, kHiddenTwoSided)), points,
                 radii, {0, 1, 2, 3, 4, 5});
    scene.pathSegments(2, 2);
}

// The irradiance at (x, y) on the plane: the tube's side by the midpoint rule over its length and
// around it (the points that face the plane point and lie above the plane), and each end's half
// sphere as half of a sphere's E = pi L sin^2(alpha) cos(theta).
double irradiance(double x, double y) {
    constexpr int kAlong = 1200, kAround = 180;
    const double dx = 2.0 * kHalfLength / kAlong, dphi = 2.0 * kPi / kAround;
    double sum = 0.0;
    for (int i = 0; i < kAlong; ++i) {
        const double qx = -kHalfLength + (i + 0.5) * dx;
        for (int j = 0; j < kAround; ++j) {
            const double phi = (j + 0.5) * dphi;
            const double ny = std::cos(phi), nz = std::sin(phi);
            const double wx = qx - x, wy = kTubeRadius * ny - y, wz = kHeight + kTubeRadius * nz;
            const double d2 = wx * wx + wy * wy + wz * wz;
            const double facing = -(ny * wy + nz * wz);
            if (facing > 0.0 && wz > 0.0)
                sum += wz * facing / (d2 * d2);
        }
    }
    double caps = 0.0;
    for (const double end : {-kHalfLength, kHalfLength}) {
        const double wx = end - x, d2 = wx * wx + y * y + kHeight * kHeight;
        caps += 0.5 * kPi * kRadiance * (kTubeRadius * kTubeRadius / d2) * (kHeight / std::sqrt(d2));
    }
    return kRadiance * sum * kTubeRadius * dx * dphi + caps;
}

// The pixels of a block under the middle of the tube, out to 1.2 on either side of it.
std::vector<PhysicsScene::Pixel> blockUnderTheTube(const PhysicsScene& scene) {
    std::vector<PhysicsScene::Pixel> pixels;
    const PhysicsScene::Pixel from = scene.pixelOf(-1.0f, 1.2f), to = scene.pixelOf(1.0f, -1.2f);
    for (uint32_t row = from.y; row <= to.y; ++row)
        for (uint32_t column = from.x; column <= to.x; ++column)
            pixels.push_back({column, row});
    return pixels;
}

struct Comparison {
    double meanRatio;   // of the rendered to the expected radiance, over the block
    double worstRow;    // the largest relative error of a row's mean
    double rmsError;    // of single pixels
};

Comparison compare(const PhysicsScene& scene) {
    const std::vector<PhysicsScene::Pixel> pixels = blockUnderTheTube(scene);
    const std::vector<qr7test::float4> image = scene.image();
    double seen = 0.0, expected = 0.0, squares = 0.0, worstRow = 0.0, rowSeen = 0.0, rowExpected = 0.0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const auto [x, y] = scene.planePoint(pixels[i]);
        const double want = qr7test::kPlaneAlbedo * irradiance(x, y) / kPi;
        const double got = image[pixels[i].y * kSize + pixels[i].x].x;
        seen += got;
        expected += want;
        squares += std::pow(got / want - 1.0, 2.0);
        rowSeen += got;
        rowExpected += want;
        if (i + 1 == pixels.size() || pixels[i + 1].y != pixels[i].y) {
            worstRow = std::fmax(worstRow, std::fabs(rowSeen / rowExpected - 1.0));
            rowSeen = rowExpected = 0.0;
        }
    }
    return {seen / expected, worstRow, std::sqrt(squares / static_cast<double>(pixels.size()))};
}

TEST(EmissiveCurve, PlaneUnderAThinTubeShowsTheIrradianceOfItsSide) {
    PhysicsScene scene({.width = kSize, .height = kSize});
    buildTubeScene(scene);
    scene.render(256, 16);
    const Comparison sampled = compare(scene);
    EXPECT_NEAR(1.0, sampled.meanRatio, 0.01);
    EXPECT_LT(sampled.worstRow, 0.02);
}

TEST(EmissiveCurve, SamplingOffConvergesToTheSameLightWithMoreNoise) {
    PhysicsScene scene({.width = kSize, .height = kSize});
    buildTubeScene(scene);
    scene.render(64, 4);
    const double sampledNoise = compare(scene).rmsError;

    scene.variable("emissive_sampling", 0);
    scene.render(64, 4);
    EXPECT_LT(sampledNoise * 4.0, compare(scene).rmsError);

    scene.render(1024, 16);  // a thin tube, rarely hit
    EXPECT_NEAR(1.0, compare(scene).meanRatio, 0.02) << "found by BSDF samples alone";
}

}  // namespace
