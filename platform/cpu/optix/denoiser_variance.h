// The noise estimate that steers the filter: the variance of each pixel's colour (summed over the
// three channels).
//
// A single image holds no second sample of a pixel, so the variance comes from differences
// between neighbours: half the mean squared colour difference of adjacent pixel pairs in a
// 5 x 5 window, once for horizontal and once for vertical pairs, each pair weighted by how alike
// the two pixels' guides are. The smaller of the two directions is kept: along an edge that the
// guides do not show (a shadow, a texture without an albedo guide) the pairs parallel to it
// still see only noise, so edges do not pass for noise and stay sharp.
#pragma once

#include "denoiser_planes.h"

namespace qr7cpu::optix {

class NoiseEstimate {
public:
    // Reads the colour of `image` and writes its variance plane; `pairSums` holds the sums of the
    // first pass in between.
    NoiseEstimate(ColourPlanes image, FeaturePlanes features, PairSumPlanes pairSums, unsigned width, unsigned height)
        : m_image(image), m_features(features), m_pairSums(pairSums), m_width(width), m_height(height) {}

    // First pass: weighted pair terms of row y, summed over the window's columns.
    void sumPairsAlongRow(unsigned y) const;
    // Second pass (after the first has covered every row): sums over the window's rows, variance.
    void estimateRow(unsigned y) const;

    // The window reaches this far from its pixel, and pairs one pixel further.
    static constexpr unsigned kReach = 3;

private:
    template <unsigned K>
    void sumPairsAlongRow(unsigned y) const;

    ColourPlanes m_image;
    FeaturePlanes m_features;
    PairSumPlanes m_pairSums;
    unsigned m_width;
    unsigned m_height;
};

}  // namespace qr7cpu::optix
