#include "denoiser/denoiser.h"

#include "denoiser/denoiser_filter.h"
#include "denoiser/denoiser_intensity.h"
#include "denoiser/denoiser_setup.h"

#include <algorithm>

namespace qr7cpu::optix {

OptixDenoiserSizes Denoiser::sizes(unsigned width, unsigned height) const {
    // A tile that is denoised with overlap carries the filter's reach on every side.
    constexpr unsigned overlap = kFilterReach;
    OptixDenoiserSizes sizes{};
    sizes.stateSizeInBytes = kDenoiserStateBytes;
    // Callers hand the same scratch to the intensity computation, so it holds that one too (it
    // is larger than a very small image's filter scratch).
    sizes.withoutOverlapScratchSizeInBytes = std::max(scratchBytes(width, height), intensityScratchBytes());
    sizes.withOverlapScratchSizeInBytes =
        std::max(scratchBytes(width + 2 * overlap, height + 2 * overlap), intensityScratchBytes());
    sizes.overlapWindowSizeInPixels = overlap;
    sizes.computeIntensitySizeInBytes = intensityScratchBytes();
    return sizes;  // no average colour (AOV models) and no internal guide layers (temporal models)
}

size_t Denoiser::scratchBytes(unsigned width, unsigned height) const {
    return filterScratchBytes(width, height, featurePlanesFor(m_albedoGuide, m_normalGuide));
}

}  // namespace qr7cpu::optix
