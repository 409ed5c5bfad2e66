// Progressive rendering converges to the right image at the Monte Carlo rate or faster: the RMS
// error of the pixels of a lit plane against their analytic values falls at least like
// 1 / sqrt(samples). A bias (a wrong weight, a lost term) shows as an error that stops falling;
// correlated samples (a sampler that repeats itself) as one that falls too slowly.
#include "lit_plane.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qr7test::PhysicsScene;

constexpr uint32_t kSize = 32;

// RMS of the relative error over the image.
double rmsRelativeError(const PhysicsScene& scene, const std::vector<double>& expected) {
    const std::vector<qr7test::float4> image = scene.image();
    double sum = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double error = image[i].x / expected[i] - 1.0;
        sum += error * error;
    }
    return std::sqrt(sum / static_cast<double>(expected.size()));
}

// Least-squares slope of log(y) against log(x).
double logLogSlope(const std::vector<double>& x, const std::vector<double>& y) {
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    const auto n = static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double lx = std::log(x[i]), ly = std::log(y[i]);
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST(Convergence, ErrorFallsAtLeastLikeOneOverTheRootOfTheSamples) {
    PhysicsScene scene({.width = kSize, .height = kSize});
    const quillray::LightData sphere = qr7test::sphereLight({2.2f, 0.5f, 1.0f}, 0.4f, 10.0f);
    const quillray::LightData rectangle = qr7test::rectangleLight(-0.5f, -0.5f, 0.5f, 0.5f, 1.0f, 2.0f);
    qr7test::buildLitPlane(scene, {sphere, rectangle});
    const std::vector<double> expected = qr7test::expectedImage(scene.options(), {sphere, rectangle});

    std::vector<double> samples, errors;
    for (const uint32_t n : {4u, 16u, 64u, 256u}) {
        scene.render(n, 4);
        samples.push_back(n);
        errors.push_back(rmsRelativeError(scene, expected));
    }
    const double slope = logLogSlope(samples, errors);
    EXPECT_LT(slope, -0.5);
    EXPECT_LT(errors.back(), 0.005) << "the error left after 256 samples";
}

}  // namespace
