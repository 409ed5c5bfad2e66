// optixDenoiserComputeIntensity's value: the factor that brings an image's log-average luminance
// to middle grey (0.18), as HDR models expect their input scaled. The LDR model reads values as
// they are and never uses it.
#pragma once

#include "denoiser/denoiser_image.h"

#include <cstddef>
#include <cstdint>

namespace qr7cpu::optix {

// Scratch bytes the computation needs, whatever the image's size.
size_t intensityScratchBytes();

// 0.18 / exp(mean of ln Y) over the pixels whose luminance Y exceeds 1e-8 (and is finite); 1 for an
// image without such pixels. Computed on the worker threads in a fixed order of partial sums,
// so the result does not depend on the number of threads.
float computeIntensity(const DenoiserImage& image, uint64_t scratch);

}  // namespace qr7cpu::optix
