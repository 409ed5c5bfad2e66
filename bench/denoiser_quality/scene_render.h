// Progressive renders of a scene through the library: the linear colour and the albedo and
// normal guides the library gathers, at several sample counts, the id image, and a converged
// reference.
//
// The reference is the mean of the samples after the last noisy capture (frames N to N + R of
// the accumulation, computed from the running means at N and N + R): the device programs draw
// each frame's random numbers from the frame index, so a reference that included the first N
// frames would share the noisy images' samples and flatter their error.
#pragma once

#include "quality_scenes.h"
#include "reference_cache.h"

#include <cstdint>
#include <vector>

namespace qr7bench {

using Pixels = std::vector<float4>;

struct Capture {
    uint32_t samplesPerPixel;
    Pixels colour;  // linear, as the library accumulates it
    Pixels albedo;
    Pixels normal;
};

struct RenderedScene {
    uint32_t width;
    uint32_t height;
    std::vector<Capture> captures;  // in the order of the sample counts asked for
    std::vector<uint64_t> ids;      // geometry id (bits 0-29) and primitive index (bits 32-63) per pixel
    Pixels reference;               // linear
};

struct RenderSettings {
    uint32_t width;
    uint32_t height;
    std::vector<uint32_t> samplesPerPixel;  // ascending
    uint32_t referenceSamplesPerPixel;
};

// The reference comes from `cache` when it holds one and goes into it when it is rendered.
RenderedScene renderScene(const QualityScene& scene, const RenderSettings& settings, const ReferenceCache& cache);

// The image of the library's own denoiser stage (albedo and normal guides, blend 0) after
// `samplesPerPixel` samples rendered as renderScene renders them: the same input and guides.
Pixels renderWithLibraryDenoiser(const QualityScene& scene, const RenderSettings& settings, uint32_t samplesPerPixel,
                                 float exposure, float gamma);

}  // namespace qr7bench
