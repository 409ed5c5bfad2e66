// The CPU device's denoiser: a feature-guided, edge-avoiding filter of one display-referred
// image (the LDR model's input), steered by an estimate of its noise and by the optional albedo
// and normal guides. All of its working memory is the caller's scratch memory.
#pragma once

#include "denoiser/denoiser_image.h"
#include "denoiser/denoiser_variance.h"
#include "denoiser/denoiser_wavelet.h"

#include <cstdint>
#include <optional>

namespace qr7cpu::optix {

struct FilterImages {
    DenoiserImage input;
    std::optional<DenoiserImage> albedo;  // both of the input's size
    std::optional<DenoiserImage> normal;
    DenoiserImage output;  // receives the input's pixels from (offsetX, offsetY) on
    unsigned offsetX = 0;
    unsigned offsetY = 0;
    float blendFactor = 0.0f;  // output = (1 - b) * denoised + b * input
};

// How far the filter reads from a pixel: the overlap tiles need.
inline constexpr unsigned kFilterReach = NoiseEstimate::kReach + WaveletLevel::kReach;

// Feature planes a denoiser with these guides keeps per pixel.
unsigned featurePlanesFor(bool albedoGuide, bool normalGuide);

// Scratch bytes for an input of width x height pixels.
size_t filterScratchBytes(unsigned width, unsigned height, unsigned featurePlanes);

// Denoises on the CPU device's worker threads and returns when the output is written. The
// scratch holds at least filterScratchBytes of the input's size and the guides given.
void denoise(const FilterImages& images, uint64_t scratch);

}  // namespace qr7cpu::optix
