// The filter's working images, carved out of the caller's scratch memory: one float plane per
// quantity, so that the filter's inner loops read consecutive floats of consecutive pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qr7cpu::optix {

// Floats after a plane's last pixel, so that a group of lanes (denoiser_lanes.h) starting at any
// pixel may be loaded whole.
inline constexpr unsigned kPlanePadding = 8;

// Scaled guide features per pixel: albedo (3) and normal (3), as the denoiser's guides include them.
inline constexpr unsigned kMaxFeaturePlanes = 6;

// A colour estimate with the variance of its colour (summed over the channels).
struct ColourPlanes {
    float* red;
    float* green;
    float* blue;
    float* variance;
};

// Sums of the noise estimate's pair terms (denoiser_variance.h), for horizontal and vertical pairs.
struct PairSumPlanes {
    float* horizontalTerms;
    float* horizontalWeights;
    float* verticalTerms;
    float* verticalWeights;
};

struct FeaturePlanes {
    unsigned count;
    const float* plane[kMaxFeaturePlanes];
};

class FilterPlanes {
public:
    static constexpr size_t kAlignment = 64;

    // Bytes of scratch the planes of a width x height image take, with room to align them.
    static size_t bytes(unsigned width, unsigned height, unsigned featurePlanes) {
        return kAlignment + planeFloats(width, height) * sizeof(float) * (kColourPlanes + featurePlanes);
    }

    FilterPlanes(uint64_t scratch, unsigned width, unsigned height, unsigned featurePlanes)
        : m_base(reinterpret_cast<float*>((scratch + kAlignment - 1) / kAlignment * kAlignment)),
          m_planeFloats(planeFloats(width, height)), m_featurePlanes(featurePlanes) {}

    // Two colour estimates: each level of the filter reads one and writes the other.
    ColourPlanes colour(unsigned which) const {
        float* first = plane(which * 4);
        return {first, first + m_planeFloats, first + 2 * m_planeFloats, first + 3 * m_planeFloats};
    }

    // The pair sums live in the second colour estimate, which the filter's first level overwrites.
    PairSumPlanes pairSums() const {
        const ColourPlanes planes = colour(1);
        return {planes.red, planes.green, planes.blue, planes.variance};
    }

    float* feature(unsigned index) const { return plane(kColourPlanes + index); }
    FeaturePlanes features() const {
        FeaturePlanes planes{m_featurePlanes, {}};
        for (unsigned i = 0; i < m_featurePlanes; ++i)
            planes.plane[i] = feature(i);
        return planes;
    }

private:
    static constexpr unsigned kColourPlanes = 8;

    // Every plane starts on a cache line.
    static size_t planeFloats(unsigned width, unsigned height) {
        constexpr size_t floatsPerAlignment = kAlignment / sizeof(float);
        return (size_t(width) * height + kPlanePadding + floatsPerAlignment - 1) / floatsPerAlignment *
               floatsPerAlignment;
    }

    float* plane(unsigned index) const { return m_base + index * m_planeFloats; }

    float* m_base;
    size_t m_planeFloats;
    unsigned m_featurePlanes;
};

}  // namespace qr7cpu::optix
