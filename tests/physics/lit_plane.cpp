/*
 * Builds the lit plane and computes in closed form what a converged render of it shows. Each light
 * becomes a function from a plane point to radiance; expectedImage sends camera rays through a
 * grid in each pixel, meets them with z = 0 and averages the summed functions. expectImageNear
 * divides the rendered red channel by those values, so both images must come from the same
 * options.
 */
#include "lit_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace qr7test {
namespace {

constexpr double kPi = std::numbers::pi;

// The form factor from a point to a parallel rectangle of sides (x h, y h) at height h with a
// corner straight above the point; odd in x and in y, so rectangles add with signs.
double cornerFormFactor(double x, double y) {
    const double sx = std::sqrt(1.0 + x * x), sy = std::sqrt(1.0 + y * y);
    // Tends to 1/4 as x and y grow, so four such quadrants fill the hemisphere with a form factor
    // of 1.
    return (x / sx * std::atan(y / sx) + y / sy * std::atan(x / sy)) / (2.0 * kPi);
}

// Sub-points per pixel side for the pixel averages.
constexpr int kPixelSubdivision = 8;

// Radiance leaving the plane at (x, y, 0) towards the camera.
using PlaneRadiance = std::function<double(double x, double y)>;

// The lambdas capture by value, so the returned function outlives `light`. Radiance is that of the
// red channel, the one expectImageNear reads.
PlaneRadiance analyticRadiance(const quillray::LightData& light) {
    const double radiance = static_cast<double>(light.intensity) * light.color.x;
    if (light.kind == quillray::LIGHT_SPHERE) {
        const float3 c = light.position;
        const double r = light.radius;
        return [=](double x, double y) {
            const double dx = c.x - x, dy = c.y - y, dz = c.z;
            const double d2 = dx * dx + dy * dy + dz * dz;
            // The pi of E cancels the one in rho E / pi.
            return kPlaneAlbedo * radiance * (r * r / d2) * (dz / std::sqrt(d2));
        };
    }
    // The sides must be axis-aligned, u along y and v along x, which makes u x v point down for
    // positive lengths.
    const double x0 = light.position.x, y0 = light.position.y, h = light.position.z;
    const double x1 = x0 + light.v.x, y1 = y0 + light.u.y;
    return [=](double x, double y) {
        const double ax = (x0 - x) / h, bx = (x1 - x) / h, ay = (y0 - y) / h, by = (y1 - y) / h;
        // Under the centre of a unit square at height 1 the arguments are all +-0.5; each signed
        // term adds about 0.06, giving f near 0.24.
        const double f =
            cornerFormFactor(bx, by) - cornerFormFactor(ax, by) - cornerFormFactor(bx, ay) + cornerFormFactor(ax, ay);
        return kPlaneAlbedo * radiance * f;
    };
}

}  // namespace

void buildLitPlane(PhysicsScene& scene, const std::vector<quillray::LightData>& lights) {
    const uint32_t plane = scene.material({kDiffuse, {}, {{"base_color", {kPlaneAlbedo, kPlaneAlbedo, kPlaneAlbedo}}}});
    // Camera rays must land within |x|, |y| < 4, since expectedImage treats the plane as endless.
    scene.parallelogram(plane, {-4.0f, -4.0f, 0.0f}, {8.0f, 0.0f, 0.0f}, {0.0f, 8.0f, 0.0f});
    scene.lights(lights);
}

std::vector<double> expectedImage(const SceneOptions& options, const std::vector<quillray::LightData>& lights) {
    std::vector<PlaneRadiance> radiances;
    for (const quillray::LightData& light : lights)
        radiances.push_back(analyticRadiance(light));
    std::vector<double> image(size_t{options.width} * options.height);
    for (uint32_t y = 0; y < options.height; ++y)
        for (uint32_t x = 0; x < options.width; ++x) {
            double sum = 0.0;
            for (int i = 0; i < kPixelSubdivision; ++i)
                for (int j = 0; j < kPixelSubdivision; ++j) {
                    const Ray ray = cameraRay(options, static_cast<float>(x) + (i + 0.5f) / kPixelSubdivision,
                                              static_cast<float>(y) + (j + 0.5f) / kPixelSubdivision);
                    const double t = -ray.origin.z / ray.direction.z;
                    // Contributions simply add: no light is taken to shadow another.
                    for (const PlaneRadiance& radiance : radiances)
                        sum += radiance(ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y);
                }
            image[size_t{y} * options.width + x] = sum / (kPixelSubdivision * kPixelSubdivision);
        }
    return image;
}

void expectImageNear(const PhysicsScene& scene, const std::vector<double>& expected) {
    const std::vector<float4> image = scene.image();
    const uint32_t width = scene.options().width;
    double ratios = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string where = "pixel " + std::to_string(i % width) + ", " + std::to_string(i / width);
        // A ratio needs every expected pixel to be nonzero.
        EXPECT_NEAR(1.0, image[i].x / expected[i], 0.02) << where;
        ratios += image[i].x / expected[i];
    }
    // Noise largely averages out over the image, so this tighter bound catches a small bias that
    // single pixels would hide.
    EXPECT_NEAR(1.0, ratios / static_cast<double>(expected.size()), 0.002) << "on average";
}

}  // namespace qr7test
