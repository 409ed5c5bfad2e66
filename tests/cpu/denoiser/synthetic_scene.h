// A synthetic "render" for measuring the denoiser against a known clean image: a piecewise-smooth
// scene (sky, a floor with a spot light and a hard shadow, a striped wall, a box whose two faces
// differ only in their normals, three shaded spheres) with its albedo and normal guides, and
// noisy versions of it whose variance falls with the samples per pixel as a path tracer's does.
#pragma once

#include <qr7cpu/vector_types.h>

#include <cstdint>
#include <vector>

namespace qr7test {

using qr7cpu::float4;

struct SyntheticScene {
    unsigned width;
    unsigned height;
    std::vector<float> radiance;  // linear RGB per pixel, 3 floats each
    std::vector<float4> clean;    // display-referred (gamma 2.2, clamped to [0, 1]), alpha 1
    std::vector<float4> albedo;   // linear albedo in [0, 1]; 0 on the sky
    std::vector<float4> normal;   // unit normals with w = 0; NaN on the sky, as the gather leaves it
    std::vector<int> id;          // the surface under each pixel's centre, 0 for the sky
};

// 4 x 4 samples per pixel, so that edges are anti-aliased in the image and in the guides.
SyntheticScene makeScene(unsigned width, unsigned height);

// One plane facing the camera: a fine texture of low contrast (albedo 0.4 to 0.6, varying from
// pixel to pixel) under smooth lighting that brightens to the right. Neighbouring pixels differ
// by detail that only the albedo guide explains, and by shading that no guide shows.
SyntheticScene makeTexturedPlane(unsigned width, unsigned height);

// Small balls packed over a grey ground, coloured through the viridis colour map in linear values
// (sRGB-like components to the power 2.2, so green falls to 1e-5 at one end and blue to 0.014 at
// the other), the map's parameter growing with the distance from the image's centre: rings of
// colour along which one albedo channel nears zero.
SyntheticScene makeColormappedBalls(unsigned width, unsigned height);

// The scene at `samplesPerPixel` samples: each pixel's radiance carries a Monte Carlo factor of
// mean 1 and variance 1 / spp (shared by the channels, with a little colour noise of its own),
// then the display transform. Deterministic for a seed.
std::vector<float4> renderNoisy(const SyntheticScene& scene, unsigned samplesPerPixel, uint32_t seed);

// Peak signal-to-noise ratio of the colour channels against the reference, in dB (peak 1).
double psnr(const std::vector<float4>& image, const std::vector<float4>& reference);

// How much of the clean image's contrast across surface boundaries the image keeps: over the
// pairs of adjacent pixels of different surfaces whose clean luminances differ by at least 0.1,
// the mean luminance difference in the image over that in the clean image.
double boundaryContrastKept(const SyntheticScene& scene, const std::vector<float4>& image);

}  // namespace qr7test
