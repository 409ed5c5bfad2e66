// The checks of what the denoiser's entry points receive: sizes, the caller's state and scratch
// memory, and the images of an invocation. Each returns a refusal (the result and the line to
// log) or nothing when the argument is fine.
#pragma once

#include "denoiser/denoiser.h"
#include "denoiser/denoiser_filter.h"
#include "denoiser/denoiser_refusal.h"

#include <qr7cpu/optix.h>

#include <cstddef>
#include <optional>

namespace qr7cpu::optix {

// Widths and heights from 1 to this many pixels.
inline constexpr unsigned kMaxDenoiserDimension = 1u << 15;

std::optional<DenoiserRefusal> checkDimensions(unsigned width, unsigned height);

// `what` names the memory ("the state", "the scratch"); `given` bytes are offered and `needed`
// are used.
std::optional<DenoiserRefusal> checkMemory(const char* what, CUdeviceptr address, size_t given, size_t needed);

struct Invocation {
    const OptixDenoiserParams* params;
    CUdeviceptr state;
    size_t stateBytes;
    const OptixDenoiserGuideLayer* guideLayer;
    const OptixDenoiserLayer* layers;
    unsigned layerCount;
    unsigned offsetX;
    unsigned offsetY;
    CUdeviceptr scratch;
    size_t scratchBytes;
};

// The images to filter, once the whole invocation has been checked against the denoiser, its
// setup in the state memory and the sizes it reports.
std::optional<FilterImages> checkInvocation(OptixDenoiser handle, const Denoiser& denoiser,
                                            const Invocation& invocation, DenoiserRefusal& refusal);

}  // namespace qr7cpu::optix
