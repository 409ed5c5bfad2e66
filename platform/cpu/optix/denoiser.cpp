#include "denoiser.h"

#include "denoiser_filter.h"
#include "denoiser_intensity.h"
#include "denoiser_setup.h"

namespace qr7cpu::optix {

OptixDenoiserSizes Denoiser::sizes(unsigned width, unsigned height) const {
    // A tile that is denoised with overlap carries the filter's reach on every side.
    constexpr unsigned overlap = kFilterReach;
    OptixDenoiserSizes sizes{};
    sizes.stateSizeInBytes = kDenoiserStateBytes;
    sizes.withoutOverlapScratchSizeInBytes = scratchBytes(width, height);
    sizes.withOverlapScratchSizeInBytes = scratchBytes(width + 2 * overlap, height + 2 * overlap);
    sizes.overlapWindowSizeInPixels = overlap;
    sizes.computeIntensitySizeInBytes = intensityScratchBytes();
    return sizes;  // no average colour (AOV models) and no internal guide layers (temporal models)
}

size_t Denoiser::scratchBytes(unsigned width, unsigned height) const {
    return filterScratchBytes(width, height, featurePlanesFor(m_albedoGuide, m_normalGuide));
}

}  // namespace qr7cpu::optix
