// One level of the edge-avoiding a-trous wavelet filter: a 5 x 5 B3-spline kernel whose taps lie
// 2^level pixels apart, each tap weighted down by how unlike its pixel it is. Four levels (taps 1
// to 8 pixels apart) average over a wide footprint where the image is smooth and stop at edges;
// a fifth level measured no better.
//
// A tap's colour is compared patch against patch, as non-local means does: the distance of each
// pair of pixels (p + o, p + o + tap) for the offsets o of a 3 x 3 patch, less what their noise
// alone would give and measured against it, averaged over the patch. A single noisy pixel pair
// tells an edge from noise poorly; nine pairs tell it well, also along thin curves. The guide
// features are compared pixel against pixel.
//
// Each level also carries the variance forward (sum of w^2 v over (sum of w)^2), so that the
// next, coarser level compares colours against the noise that is left.
#pragma once

#include "denoiser/denoiser_planes.h"

namespace qr7cpu::optix {

inline constexpr unsigned kWaveletLevels = 4;
inline constexpr unsigned kWaveletRadius = 2;  // taps per side
inline constexpr unsigned kPatchRadius = 1;

class WaveletLevel {
public:
    // `spread` is the number of noise deviations at which a patch weighs 1/e.
    WaveletLevel(ColourPlanes source, FeaturePlanes features, unsigned width, unsigned height, unsigned level,
                 float spread)
        : m_source(source), m_features(features), m_width(width), m_height(height), m_step(1u << level),
          m_spreadSquared(spread * spread) {}

    // Filters the tile's pixels into the same pixels of `destination`, summing the taps' weights
    // in `weightSums` and their patch distances in the tile's rows.
    void filterTile(const FilterTile& tile, const ColourPlanes& destination, float* weightSums) const;

    // How far a tap's patch at the last level reaches from its pixel, summed over all levels.
    static constexpr unsigned kReach = kWaveletRadius * ((1u << kWaveletLevels) - 1) + kWaveletLevels * kPatchRadius;

private:
    template <unsigned K>
    void filterTile(const FilterTile& tile, const ColourPlanes& destination, float* weightSums) const;

    ColourPlanes m_source;
    FeaturePlanes m_features;
    unsigned m_width;
    unsigned m_height;
    unsigned m_step;
    float m_spreadSquared;
};

}  // namespace qr7cpu::optix
