/*
 * Builds small procedural images with matching albedo, normal and surface-id guides, adds
 * repeatable noise to them and scores an image against the noise-free one. A shading function maps
 * a point of the unit square to a Surface; supersampled averages sixteen such points per pixel in
 * linear radiance and only then applies the display transform. makeTexturedPlane bypasses that
 * path and evaluates one point per pixel. The buffers of a scene share the row-major pixel index y
 * * width + x. renderNoisy starts from the linear radiance, whereas the two measures work on
 * display values.
 */
#include "synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace qr7test {
namespace {

constexpr float kGamma = 2.2f;
constexpr unsigned kSubsamples = 4;  // per axis

struct Surface {
    int id = 0;
    float albedo[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float radiance[3] = {0, 0, 0};
};

// The radius is a fraction of the image height; shade scales horizontal distances by the aspect
// ratio, so the outline stays round when the image is not square.
struct Sphere {
    float centreX, centreY, radius;
    float albedo[3];
};

constexpr Sphere kSpheres[] = {
    {0.30f, 0.55f, 0.16f, {0.2f, 0.5f, 0.9f}},
    {0.62f, 0.45f, 0.12f, {0.9f, 0.7f, 0.1f}},
    {0.82f, 0.72f, 0.09f, {0.3f, 0.8f, 0.3f}},
};

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// normalize(-0.4, -0.6, 0.7): light from the upper left, in front.
constexpr float kLight[3] = {-0.398015f, -0.597022f, 0.696526f};

// Leaves radiance alone, so the caller has to fill it in. The normal is stored as given and must
// already have unit length, since lambert uses it in a plain dot product.
void setSurface(Surface& surface, int id, const float albedo[3], float nx, float ny, float nz) {
    surface.id = id;
    std::copy(albedo, albedo + 3, surface.albedo);
    surface.normal[0] = nx;
    surface.normal[1] = ny;
    surface.normal[2] = nz;
}

float lambert(const Surface& surface, float ambient) {
    return ambient + std::max(0.0f, dot(surface.normal, kLight));
}

// The surface seen at (u, v) in [0, 1]^2 with its radiance; `columns` is the image width, so
// that the wall's stripes are three pixels wide at any size.
Surface shade(float u, float v, float aspect, unsigned columns) {
    Surface surface;
    float irradiance = 0.0f;
    // The tests run from back to front, and a later one overwrites the surface and irradiance of
    // an earlier one. The order matters where the first and third spheres reach below v = 0.68 and
    // must cover the floor.
    if (v > 0.68f) {
        static const float floor[3] = {0.6f, 0.55f, 0.5f};
        setSurface(surface, 1, floor, 0, -1, 0);
        float spot = 0.9f * std::exp(-((u - 0.5f) * (u - 0.5f) + (v - 0.85f) * (v - 0.85f)) * 6.0f);
        // At the ellipse's centre the spot term is about 0.55 and the shadow cuts it to 0.08, so
        // irradiance drops from 0.80 to 0.33 while id, albedo and normal stay those of the floor.
        const float sx = (u - 0.22f) / 0.12f, sy = (v - 0.80f) / 0.05f;
        if (sx * sx + sy * sy < 1.0f)
            spot *= 0.15f;  // a hard shadow, which no guide shows
        irradiance = 0.25f + spot;
    }
    if (u > 0.05f && u < 0.42f && v > 0.05f && v < 0.36f) {
        static const float red[3] = {0.8f, 0.2f, 0.2f}, white[3] = {0.9f, 0.9f, 0.85f};
        // u * columns is the horizontal position in pixels: pixels 12 to 14 give stripe 4 (white),
        // 15 to 17 stripe 5 (red). Both colours carry id 2, so boundaryContrastKept does not count
        // a stripe edge as a surface boundary.
        setSurface(surface, 2, unsigned(u * columns / 3) % 2 ? red : white, 0, 0, 1);
        irradiance = 0.35f + 0.5f * u + 0.2f * v;
    }
    if (u > 0.5f && u < 0.9f && v > 0.08f && v < 0.3f) {
        static const float grey[3] = {0.7f, 0.7f, 0.75f};
        const bool left = u < 0.7f;
        // The light comes from the left, so the left face gets an irradiance of about 0.87 and the
        // right one about 0.31.
        setSurface(surface, left ? 6 : 7, grey, left ? -0.7071f : 0.7071f, 0, 0.7071f);
        irradiance = lambert(surface, 0.1f);
    }
    for (int k = 0; k < 3; ++k) {
        const Sphere& sphere = kSpheres[k];
        const float dx = (u - sphere.centreX) * aspect / sphere.radius, dy = (v - sphere.centreY) / sphere.radius;
        const float r2 = dx * dx + dy * dy;
        if (r2 < 1.0f) {
            // Inside the unit disc (dx, dy, sqrt(1 - r2)) has length 1 by construction, so the
            // normal needs no normalising.
            setSurface(surface, 3 + k, sphere.albedo, dx, dy, std::sqrt(1.0f - r2));
            irradiance = lambert(surface, 0.08f);
        }
    }
    // Nothing was hit: albedo and normal stay zero, and the radiance is set directly because
    // albedo times irradiance would be black.
    if (surface.id == 0) {
        const float sky = 0.6f + 0.4f * (1.0f - v);
        surface.radiance[0] = 0.35f * sky;
        surface.radiance[1] = 0.45f * sky;
        surface.radiance[2] = 0.65f * sky;
    } else
        for (int c = 0; c < 3; ++c)
            surface.radiance[c] = surface.albedo[c] * irradiance;
    return surface;
}

// Expects a radiance of at least 0, since a negative base would give NaN. For example 0.5 becomes
// about 0.73, and 1.2 is clamped to 1.
float display(float radiance) { return std::min(1.0f, std::pow(radiance, 1.0f / kGamma)); }

float luminance(const float4& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }


// The scene whose surface at (u, v) in [0, 1]^2 `shade` tells, with kSubsamples^2 samples per
// pixel in the image and the guides.
template <class Shade>
SyntheticScene supersampled(unsigned width, unsigned height, const Shade& shade) {
    SyntheticScene scene{width, height, {}, {}, {}, {}, {}};
    const size_t pixels = size_t(width) * height;
    scene.radiance.resize(3 * pixels);
    scene.clean.resize(pixels);
    scene.albedo.resize(pixels);
    scene.normal.resize(pixels);
    scene.id.resize(pixels);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            float radiance[3] = {}, albedo[3] = {}, normal[3] = {};
            for (unsigned j = 0; j < kSubsamples; ++j)
                for (unsigned i = 0; i < kSubsamples; ++i) {
                    const Surface sample =
                        shade((x + (i + 0.5f) / kSubsamples) / width, (y + (j + 0.5f) / kSubsamples) / height);
                    for (int c = 0; c < 3; ++c) {
                        radiance[c] += sample.radiance[c] / (kSubsamples * kSubsamples);
                        albedo[c] += sample.albedo[c] / (kSubsamples * kSubsamples);
                        // Left undivided, because the sum is normalised below. Sky samples add
                        // zero, so at a silhouette the normal comes from the surfaces alone, while
                        // the albedo fades with the share of sky.
                        normal[c] += sample.normal[c];
                    }
                }
            const size_t p = size_t(y) * width + x;
            std::copy(radiance, radiance + 3, &scene.radiance[3 * p]);
            scene.clean[p] = {display(radiance[0]), display(radiance[1]), display(radiance[2]), 1.0f};
            scene.albedo[p] = {albedo[0], albedo[1], albedo[2], 1.0f};
            // The sum of no normals normalises to NaN, as the library's gather computes it.
            const float scale = 1.0f / std::sqrt(dot(normal, normal));
            scene.normal[p] = {normal[0] * scale, normal[1] * scale, normal[2] * scale, 0.0f};
            // Ids cannot be averaged, so one more sample at the pixel's centre decides. The
            // subsamples lie at offsets 0.125, 0.375, 0.625 and 0.875 and have no point there.
            scene.id[p] = shade((x + 0.5f) / width, (y + 0.5f) / height).id;
        }
    return scene;
}

// Matplotlib's viridis colour map at t in [0, 1], as a polynomial fit of its display values.
void viridis(float t, float rgb[3]) {
    static const float kCoefficients[7][3] = {
        {0.2777273f, 0.0054073f, 0.3340998f},    {0.1050930f, 1.4046135f, 1.3845902f},
        {-0.3308618f, 0.2148476f, 0.0950952f},   {-4.6342305f, -5.7991010f, -19.3324410f},
        {6.2282699f, 14.1799334f, 56.6905526f},  {4.7763850f, -13.7451454f, -65.3530326f},
        {-5.4354559f, 4.6458526f, 26.3124352f},
    };
    for (int c = 0; c < 3; ++c) {
        // Horner's scheme, from the sixth-power coefficient down to the constant; at t = 0 the
        // result is the first row of the table.
        float value = kCoefficients[6][c];
        for (int k = 5; k >= 0; --k)
            value = value * t + kCoefficients[k][c];
        rgb[c] = std::clamp(value, 0.0f, 1.0f);
    }
}

// The ball of a grid cell `kBallCell` pixels wide at (u, v), or the ground between them.
Surface shadeColormappedBalls(float u, float v, unsigned width, unsigned height) {
    constexpr float kBallCell = 8.0f;
    Surface surface;
    const float x = u * width / kBallCell, y = v * height / kBallCell;
    const float cellX = std::floor(x), cellY = std::floor(y);
    const float dx = (x - cellX - 0.5f) / 0.45f, dy = (y - cellY - 0.5f) / 0.45f;
    const float r2 = dx * dx + dy * dy;
    if (r2 >= 1.0f) {
        static const float grey[3] = {0.5f, 0.5f, 0.5f};
        setSurface(surface, 1, grey, 0, 0, 1);
        for (int c = 0; c < 3; ++c)
            surface.radiance[c] = grey[c] * (0.5f + 0.4f * u);
        return surface;
    }
    // Measured at the cell's centre and not at the sample, so a ball has a single albedo. Towards
    // a corner the distance nears 0.707, and 1.45 times that is 1.025, hence the clamp to the
    // map's end.
    const float cu = (cellX + 0.5f) * kBallCell / width - 0.5f, cv = (cellY + 0.5f) * kBallCell / height - 0.5f;
    float albedo[3];
    viridis(std::min(1.0f, 1.45f * std::sqrt(cu * cu + cv * cv)), albedo);
    for (float& channel : albedo)
        channel = std::pow(channel, kGamma);
    // Unique per ball, because a row holds fewer cells than the image has pixels across: at width
    // 64, cell (3, 1) gets 2 + 64 + 3 = 69. Id 1 is the ground.
    setSurface(surface, 2 + int(cellY) * int(width) + int(cellX), albedo, dx, dy, std::sqrt(1.0f - r2));
    const float irradiance = 0.7f + 0.5f * lambert(surface, 0.0f);
    for (int c = 0; c < 3; ++c)
        surface.radiance[c] = albedo[c] * irradiance;
    return surface;
}

}  // namespace

SyntheticScene makeScene(unsigned width, unsigned height) {
    const float aspect = float(width) / float(height);
    return supersampled(width, height, [&](float u, float v) { return shade(u, v, aspect, width); });
}

SyntheticScene makeColormappedBalls(unsigned width, unsigned height) {
    return supersampled(width, height,
                        [&](float u, float v) { return shadeColormappedBalls(u, v, width, height); });
}

SyntheticScene makeTexturedPlane(unsigned width, unsigned height) {
    SyntheticScene scene{width, height, {}, {}, {}, {}, {}};
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const float u = float(x), v = float(y);
            // Here u and v are pixel indices, not fractions, so the pattern keeps its scale in
            // pixels at any image size.
            const float texture = 0.5f + 0.1f * std::sin(2.1f * u + 3.0f * std::sin(1.7f * v)) * std::cos(1.3f * v);
            const float albedo[3] = {texture, 0.9f * texture, 0.8f * texture};
            const float light = (0.2f + 0.8f * u / float(width)) * (0.6f + 0.4f * std::cos(3.0f * v / float(height)));
            for (int c = 0; c < 3; ++c)
                scene.radiance.push_back(albedo[c] * light);
            scene.clean.push_back(
                {display(albedo[0] * light), display(albedo[1] * light), display(albedo[2] * light), 1.0f});
            scene.albedo.push_back({albedo[0], albedo[1], albedo[2], 1.0f});
            scene.normal.push_back({0.0f, 0.0f, 1.0f, 0.0f});
            scene.id.push_back(1);
        }
    return scene;
}

std::vector<float4> renderNoisy(const SyntheticScene& scene, unsigned samplesPerPixel, uint32_t seed) {
    std::mt19937 random(seed);
    const float spp = float(samplesPerPixel);
    // A gamma distribution of shape k and scale 1 / k has mean 1 and variance 1 / k: at 4 samples
    // the shared factor has variance 0.25 and the colour factor 0.0625. Neither goes negative, so
    // display gets a valid base.
    std::gamma_distribution<float> common(spp, 1.0f / spp), colour(4.0f * spp, 1.0f / (4.0f * spp));
    std::vector<float4> image(scene.clean.size());
    for (size_t p = 0; p < image.size(); ++p) {
        const float factor = common(random);
        float c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = display(scene.radiance[3 * p + k] * factor * colour(random));
        image[p] = {c[0], c[1], c[2], 1.0f};
    }
    return image;
}

// The reference needs at least as many pixels as the image. A uniform error of 0.1 gives 20 dB;
// identical images divide by zero and give infinity.
double psnr(const std::vector<float4>& image, const std::vector<float4>& reference) {
    double squares = 0.0;
    for (size_t p = 0; p < image.size(); ++p) {
        const double r = image[p].x - reference[p].x, g = image[p].y - reference[p].y, b = image[p].z - reference[p].z;
        squares += r * r + g * g + b * b;
    }
    return 10.0 * std::log10(3.0 * image.size() / squares);
}

double boundaryContrastKept(const SyntheticScene& scene, const std::vector<float4>& image) {
    double kept = 0.0, clean = 0.0;
    const auto visit = [&](size_t p, size_t q) {
        const double contrast = std::fabs(luminance(scene.clean[p]) - luminance(scene.clean[q]));
        // Pairs are chosen by the clean image and the ids alone, so noise in the measured image
        // cannot change which pairs count.
        if (scene.id[p] == scene.id[q] || contrast < 0.1)
            return;
        clean += contrast;
        kept += std::fabs(luminance(image[p]) - luminance(image[q]));
    };
    // Stopping one short of the last row and column keeps the right and lower neighbours inside
    // the image; adding 1 to y and x, not subtracting from the size, avoids unsigned wrap-around
    // for an empty scene.
    for (unsigned y = 0; y + 1 < scene.height; ++y)
        for (unsigned x = 0; x + 1 < scene.width; ++x) {
            const size_t p = size_t(y) * scene.width + x;
            visit(p, p + 1);
            visit(p, p + scene.width);
        }
    // The pair count cancels out of the two means, so the sums are enough. Without a qualifying
    // pair, as on the single-surface plane, this is 0 / 0 and gives NaN.
    return kept / clean;
}

}  // namespace qr7test
