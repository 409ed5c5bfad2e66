#include "denoiser_wavelet.h"

#include "denoiser_fast_math.h"
#include "denoiser_feature_rows.h"
#include "denoiser_lanes.h"

#include <algorithm>

namespace qr7cpu::optix {
namespace {

static_assert(kLanes <= kPlanePadding, "a row's last group of lanes is loaded whole");

constexpr float kB3Spline[2 * kWaveletRadius + 1] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};

// A tap whose colour lies this many noise deviations from the pixel's weighs 1/e.
constexpr float kColourSigmas = 4.0f;
// The smallest deviation compared against, a quarter of an 8-bit step: converged pixels keep
// their detail instead of being compared against a deviation of zero.
constexpr float kMinDeviation = 1.0e-3f;

// The quantities of eight consecutive pixels that a tap is weighed by.
template <unsigned K>
struct PixelLanes {
    Lanes red, green, blue, variance;
    Lanes feature[K == 0 ? 1 : K];
};

template <unsigned K>
PixelLanes<K> loadPixels(const ColourPlanes& colour, const FeaturePlanes& features, size_t p) {
    PixelLanes<K> lanes{loadLanes(colour.red + p), loadLanes(colour.green + p), loadLanes(colour.blue + p),
                        loadLanes(colour.variance + p), {}};
    for (unsigned f = 0; f < K; ++f)
        lanes.feature[f] = loadLanes(features.plane[f] + p);
    return lanes;
}

// Eight pixels of which some lie left or right of the row: each lane reads the nearest pixel of
// the row instead, which its zero weight then discards.
template <unsigned K>
PixelLanes<K> loadClampedPixels(const ColourPlanes& colour, const FeaturePlanes& features, size_t row, long column,
                                unsigned width) {
    float values[4 + K][kLanes];
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        const size_t p = row + size_t(std::clamp(column + long(lane), 0L, long(width) - 1));
        values[0][lane] = colour.red[p];
        values[1][lane] = colour.green[p];
        values[2][lane] = colour.blue[p];
        values[3][lane] = colour.variance[p];
        for (unsigned f = 0; f < K; ++f)
            values[4 + f][lane] = features.plane[f][p];
    }
    PixelLanes<K> lanes{loadLanes(values[0]), loadLanes(values[1]), loadLanes(values[2]), loadLanes(values[3]), {}};
    for (unsigned f = 0; f < K; ++f)
        lanes.feature[f] = loadLanes(values[4 + f]);
    return lanes;
}

template <unsigned K>
struct Sums {
    Lanes weight{}, red{}, green{}, blue{}, variance{};

    void add(const PixelLanes<K>& tap, const PixelLanes<K>& pixel, Lanes inverseSpread, Lanes kernel) {
        const Lanes red = tap.red - pixel.red, green = tap.green - pixel.green, blue = tap.blue - pixel.blue;
        Lanes distance = (red * red + green * green + blue * blue) * inverseSpread;
        for (unsigned f = 0; f < K; ++f) {
            const Lanes d = tap.feature[f] - pixel.feature[f];
            distance += d * d;
        }
        const Lanes w = kernel * negativeExp(distance);
        weight += w;
        this->red += w * tap.red;
        this->green += w * tap.green;
        this->blue += w * tap.blue;
        variance += w * w * tap.variance;
    }
};

}  // namespace

void WaveletLevel::filterRow(unsigned y, const ColourPlanes& destination) const {
    withFeatureCount(m_features.count, [&](auto k) { filterRow<decltype(k)::value>(y, destination); });
}

template <unsigned K>
__attribute__((target_clones("avx2", "default"))) void WaveletLevel::filterRow(
    unsigned y, const ColourPlanes& destination) const {
    const size_t row = size_t(y) * m_width;
    for (unsigned x = 0; x < m_width; x += kLanes) {
        // The last lanes of a row's last group read past it (the planes are padded) and are not stored.
        const PixelLanes<K> pixel = loadPixels<K>(m_source, m_features, row + x);
        const Lanes inverseSpread =
            1.0f / (kColourSigmas * kColourSigmas * pixel.variance + kMinDeviation * kMinDeviation);
        Sums<K> sums;
        for (int ty = -int(kWaveletRadius); ty <= int(kWaveletRadius); ++ty) {
            const long tapY = long(y) + ty * long(m_step);
            if (tapY < 0 || tapY >= long(m_height))
                continue;
            const size_t tapRow = size_t(tapY) * m_width;
            for (int tx = -int(kWaveletRadius); tx <= int(kWaveletRadius); ++tx) {
                const long column = long(x) + tx * long(m_step);
                const Lanes kernel = broadcast(kB3Spline[ty + kWaveletRadius] * kB3Spline[tx + kWaveletRadius]);
                if (column >= 0 && column + long(kLanes) <= long(m_width)) {
                    sums.add(loadPixels<K>(m_source, m_features, tapRow + size_t(column)), pixel, inverseSpread,
                             kernel);
                    continue;
                }
                Lanes columns;
                for (unsigned lane = 0; lane < kLanes; ++lane)
                    columns[lane] = float(column + long(lane));
                const Lanes inside = oneWhere(columns >= 0.0f) * oneWhere(columns < float(m_width));
                sums.add(loadClampedPixels<K>(m_source, m_features, tapRow, column, m_width), pixel, inverseSpread,
                         kernel * inside);
            }
        }
        const Lanes inverse = 1.0f / sums.weight;  // at least the pixel's own weight
        const unsigned count = std::min(kLanes, m_width - x);
        storeLanes(destination.red + row + x, sums.red * inverse, count);
        storeLanes(destination.green + row + x, sums.green * inverse, count);
        storeLanes(destination.blue + row + x, sums.blue * inverse, count);
        storeLanes(destination.variance + row + x, sums.variance * inverse * inverse, count);
    }
}

}  // namespace qr7cpu::optix
