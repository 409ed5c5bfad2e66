// The noise estimate that steers the filter: the variance of each pixel's colour (per channel).
//
// A single image holds no second sample of a pixel, so the variance comes from its neighbours:
// the mean squared second difference (a - 2b + c) of runs of three pixels in a 5 x 5 window, over
// 6, once for horizontal and once for vertical runs, each run weighted by how alike its guides
// are. Second differences ignore smooth shading (a gradient across a sphere); the smaller
// direction is kept, so that an edge no guide shows (a shadow) does not pass for noise.
//
// Two weightings of the guides give two estimates. The lenient one lets runs cross small changes
// of albedo and normal, so that it sees the noise of thin or curved surfaces, but it also counts
// the detail along such changes as noise. The strict one sees only runs on one surface; where it
// has enough of them, its mean over a 33 x 33 region tells the noise level there, and the lenient
// estimate is capped at twice that. At few samples per pixel the cap rarely binds; in a converged
// image it keeps the detail of a tangle of curves from passing for noise.
#pragma once

#include "denoiser/denoiser_features.h"
#include "denoiser/denoiser_planes.h"

namespace qr7cpu::optix {

struct NoiseWeighting {
    FeatureWeights lenient;
    FeatureWeights strict;
};

class NoiseEstimate {
public:
    // Reads the colour of `image` and writes its variance plane; `sums` and `spare` hold the
    // passes' intermediate results.
    NoiseEstimate(ColourPlanes image, FeaturePlanes features, NoiseWeighting weighting, NoiseSumPlanes sums,
                  ColourPlanes spare, unsigned width, unsigned height)
        : m_image(image), m_features(features), m_weighting(weighting), m_sums(sums), m_spare(spare), m_width(width),
          m_height(height) {}

    // The passes, each over every row before the next one starts:
    // the weighted terms of row y summed over the window's columns,
    void sumRunsAlongRow(unsigned y) const;
    // their sums over the window's rows: both estimates, and the strict one summed over the
    // region's columns,
    void estimateRow(unsigned y) const;
    // and those sums over the region's rows: the cap.
    void capRow(unsigned y) const;

    // The window reaches this far from its pixel, a run one pixel further, the region further.
    static constexpr unsigned kWindowRadius = 2;
    static constexpr unsigned kRegionRadius = 16;
    static constexpr unsigned kReach = kWindowRadius + 1 + kRegionRadius;

private:
    template <unsigned K>
    void sumRunsAlongRow(unsigned y) const;
    void sumRegionAlongRow(unsigned y) const;

    ColourPlanes m_image;
    FeaturePlanes m_features;
    NoiseWeighting m_weighting;
    NoiseSumPlanes m_sums;
    ColourPlanes m_spare;  // the strict estimate, where it is valid, and their sums along rows
    unsigned m_width;
    unsigned m_height;
};

}  // namespace qr7cpu::optix
