// One level of the edge-avoiding a-trous wavelet filter: a 5 x 5 B3-spline kernel whose taps lie
// 2^level pixels apart, each tap weighted down by how far its colour lies from the pixel's,
// measured against the pixel's noise (a Gaussian of the colour distance), and by how unlike its
// guide features are. Five levels (taps 1 to 16 pixels apart) average over a wide footprint
// where the image is smooth and stop at edges.
//
// Each level also carries the variance forward (sum of w^2 v over (sum of w)^2), so that the
// next, coarser level compares colours against the noise that is left.
#pragma once

#include "denoiser_planes.h"

namespace qr7cpu::optix {

inline constexpr unsigned kWaveletLevels = 5;
inline constexpr unsigned kWaveletRadius = 2;  // taps per side

class WaveletLevel {
public:
    WaveletLevel(ColourPlanes source, FeaturePlanes features, unsigned width, unsigned height, unsigned level)
        : m_source(source), m_features(features), m_width(width), m_height(height), m_step(1u << level) {}

    // Filters row y into the same pixels of `destination`.
    void filterRow(unsigned y, const ColourPlanes& destination) const;

    // How far a tap of the last level lies from its pixel, summed over all levels.
    static constexpr unsigned kReach = kWaveletRadius * ((1u << kWaveletLevels) - 1);

private:
    template <unsigned K>
    void filterRow(unsigned y, const ColourPlanes& destination) const;

    ColourPlanes m_source;
    FeaturePlanes m_features;
    unsigned m_width;
    unsigned m_height;
    unsigned m_step;
};

}  // namespace qr7cpu::optix
