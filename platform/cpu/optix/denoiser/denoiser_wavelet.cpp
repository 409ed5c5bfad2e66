#include "denoiser/denoiser_wavelet.h"

#include "denoiser/denoiser_fast_math.h"
#include "denoiser/denoiser_features.h"
#include "denoiser/denoiser_lanes.h"

#include <algorithm>
#include <array>

namespace qr7cpu::optix {
namespace {

static_assert(kLanes <= kPatchRowPadding && 2 * kWaveletRadius * (1u << (kWaveletLevels - 1)) + kLanes <= kPlaneMargin,
              "lanes past a row or a plane are loaded whole");
static_assert(kPatchRadius == 1, "patch rows sum three distances of three rows");
static_assert(kTapsAcross == 2 * kWaveletRadius + 1);

constexpr float kB3Spline[2 * kWaveletRadius + 1] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};
constexpr float kInversePatchSize = 1.0f / 9.0f;
// Added to the noise a patch distance is measured against, so that converged pixels (variance 0)
// still compare: linear colours 10^-3 apart weigh 1/e.
constexpr float kVarianceFloor = 1.0e-6f;

// The colour and variance planes in the order the lanes below hold them.
[[gnu::always_inline]] inline std::array<const float*, 4> planesOf(const ColourPlanes& colour) {
    return {colour.red, colour.green, colour.blue, colour.variance};
}

// N planes at eight consecutive pixels from p on (p may lie in the planes' margins).
template <size_t N>
[[gnu::always_inline]] inline std::array<Lanes, N> loadLanesOf(const std::array<const float*, N>& planes, ptrdiff_t p) {
    std::array<Lanes, N> lanes;
    for (size_t i = 0; i < N; ++i)
        lanes[i] = loadLanes(planes[i] + p);
    return lanes;
}

// 1 in the lanes whose column, from `column` on, lies inside a row of `width` pixels, else 0.
[[gnu::always_inline]] inline Lanes insideRow(long column, unsigned width) {
    const Lanes columns = laneSequence(float(column));
    return oneWhere(columns >= 0.0f) * oneWhere(columns < float(width));
}

// Whether the eight columns from `column` on all lie inside the row.
[[gnu::always_inline]] inline bool wholeInRow(long column, unsigned width) {
    return column >= 0 && column + long(kLanes) <= long(width);
}

// The normalised distance of two pixels' colours: their squared difference less what the noise
// of both gives, over the noise (per channel; the difference sums the channels).
[[gnu::always_inline]] inline Lanes pairDistance(const std::array<Lanes, 4>& a, const std::array<Lanes, 4>& b,
                                                 Lanes spreadSquared) {
    const Lanes red = b[0] - a[0], green = b[1] - a[1], blue = b[2] - a[2];
    const Lanes noise = a[3] + (a[3] < b[3] ? a[3] : b[3]);
    return (red * red + green * green + blue * blue - noise) / (kVarianceFloor + spreadSquared * (a[3] + b[3]));
}

// One level's work on one tile for one row of taps at a time: the patch-pair distances row by
// row for each tap, and the taps' weights and colours added to the tile's sums.
template <unsigned K>
class TileFilter {
public:
    [[gnu::always_inline]] TileFilter(const ColourPlanes& source, const FeaturePlanes& features, unsigned width,
                                      unsigned height, float spreadSquared, unsigned step, const FilterTile& tile)
        : m_source(planesOf(source)), m_width(width), m_height(height), m_spreadSquared(broadcast(spreadSquared)),
          m_step(long(step)), m_tile(tile) {
        for (unsigned f = 0; f < K; ++f)
            m_features[f] = features.plane[f];
    }

    // Sums of the taps of row `ty` (-2 to 2) over the tile into `sums` (weight, red, green, blue,
    // variance).
    [[gnu::always_inline]] void addTapRow(int ty, const std::array<float*, 5>& sums) {
        m_dy = ty * m_step;
        for (unsigned tap = 0; tap < kTapsAcross; ++tap) {
            sumPatchRow(tap, long(m_tile.top) - 1);
            sumPatchRow(tap, long(m_tile.top));
        }
        const float kernelRow = kB3Spline[ty + int(kWaveletRadius)];
        for (unsigned y = m_tile.top; y < m_tile.bottom; ++y) {
            for (unsigned tap = 0; tap < kTapsAcross; ++tap)
                sumPatchRow(tap, long(y) + 1);
            const long tapY = long(y) + m_dy;
            if (tapY >= 0 && tapY < long(m_height))
                addRow(y, tapY * long(m_width), kernelRow, sums);
        }
    }

private:
    static size_t slot(long row) { return size_t((row + 3) % 3); }
    unsigned columns() const { return m_tile.right - m_tile.left; }
    long dx(unsigned tap) const { return (long(tap) - long(kWaveletRadius)) * m_step; }

    // Row `row` of a tap's patch sums over the tile's columns: each pixel's pair distance plus
    // those of its left and right neighbours. Zero where the row or the tap's row lies outside
    // the image.
    [[gnu::always_inline]] void sumPatchRow(unsigned tap, long row) {
        float* sums = m_tile.rows.rowSums[tap][slot(row)];
        const long tapRow = row + m_dy;
        if (row < 0 || row >= long(m_height) || tapRow < 0 || tapRow >= long(m_height)) {
            std::fill(sums, sums + columns(), 0.0f);
            return;
        }
        const float* distances = m_tile.rows.distances;  // column left - 1 + i at index i
        pairDistances(row * long(m_width), tapRow * long(m_width), dx(tap));
        for (unsigned i = 0; i < columns(); i += kLanes) {
            const Lanes sum = loadLanes(distances + i) + loadLanes(distances + i + 1) + loadLanes(distances + i + 2);
            storeLanes(sums + i, sum, std::min(kLanes, columns() - i));
        }
    }

    // Pair distances of columns [left - 1, right + 1), zero where a pixel of the pair lies
    // outside the image. Lanes beyond either end of the row read the row next to it or the
    // planes' margins (zeros), and are discarded.
    [[gnu::always_inline]] void pairDistances(ptrdiff_t row, ptrdiff_t tapRow, long dx) const {
        float* distances = m_tile.rows.distances;
        for (unsigned i = 0; i < columns() + 2; i += kLanes) {
            const long x = long(m_tile.left) - 1 + long(i), column = x + dx;
            Lanes distance =
                pairDistance(loadLanesOf(m_source, row + x), loadLanesOf(m_source, tapRow + column), m_spreadSquared);
            if (!wholeInRow(x, m_width) || !wholeInRow(column, m_width))
                distance *= insideRow(x, m_width) * insideRow(column, m_width);
            storeLanes(distances + i, distance);
        }
    }

    // The row's taps at row y of the tile, added to the sums once per group of lanes.
    [[gnu::always_inline]] void addRow(unsigned y, ptrdiff_t tapRow, float kernelRow,
                                       const std::array<float*, 5>& sums) const {
        const size_t row = size_t(y) * m_width;
        const unsigned above = slot(long(y) - 1), middle = slot(long(y)), below = slot(long(y) + 1);
        for (unsigned i = 0; i < columns(); i += kLanes) {
            const unsigned x = m_tile.left + i;
            const std::array<Lanes, K> features = loadLanesOf(m_features, row + x);
            Lanes weight{}, red{}, green{}, blue{}, variance{};
            for (unsigned tap = 0; tap < kTapsAcross; ++tap) {
                const long column = long(x) + dx(tap);
                const std::array<Lanes, 4> colour = loadLanesOf(m_source, tapRow + column);
                const std::array<Lanes, K> tapFeatures = loadLanesOf(m_features, tapRow + column);
                const auto& patch = m_tile.rows.rowSums[tap];
                Lanes distance =
                    (loadLanes(patch[above] + i) + loadLanes(patch[middle] + i) + loadLanes(patch[below] + i)) *
                    kInversePatchSize;
                distance = distance > 0.0f ? distance : broadcast(0.0f);
                for (unsigned f = 0; f < K; ++f) {
                    const Lanes d = tapFeatures[f] - features[f];
                    distance += d * d;
                }
                Lanes w = (kernelRow * kB3Spline[tap]) * negativeExp(distance);
                if (!wholeInRow(column, m_width))
                    w *= insideRow(column, m_width);
                weight += w;
                red += w * colour[0];
                green += w * colour[1];
                blue += w * colour[2];
                variance += w * w * colour[3];
            }
            const unsigned count = std::min(kLanes, columns() - i);
            const size_t p = row + x;
            storeLanes(sums[0] + p, loadLanes(sums[0] + p) + weight, count);
            storeLanes(sums[1] + p, loadLanes(sums[1] + p) + red, count);
            storeLanes(sums[2] + p, loadLanes(sums[2] + p) + green, count);
            storeLanes(sums[3] + p, loadLanes(sums[3] + p) + blue, count);
            storeLanes(sums[4] + p, loadLanes(sums[4] + p) + variance, count);
        }
    }

    std::array<const float*, 4> m_source;
    std::array<const float*, K> m_features{};
    unsigned m_width;
    unsigned m_height;
    Lanes m_spreadSquared;
    long m_step;
    long m_dy = 0;
    FilterTile m_tile;
};

}  // namespace

void WaveletLevel::filterTile(const FilterTile& tile, const ColourPlanes& destination, float* weightSums) const {
    withFeatureCount(m_features.count, [&](auto k) { filterTile<decltype(k)::value>(tile, destination, weightSums); });
}

template <unsigned K>
QR7_LANE_CLONES void WaveletLevel::filterTile(const FilterTile& tile, const ColourPlanes& destination,
                                              float* weightSums) const {
    const std::array<float*, 5> sums{weightSums, destination.red, destination.green, destination.blue,
                                     destination.variance};
    const auto eachPixel = [&](auto&& body) {
        for (unsigned y = tile.top; y < tile.bottom; ++y)
            for (size_t p = size_t(y) * m_width + tile.left; p < size_t(y) * m_width + tile.right; ++p)
                body(p);
    };
    eachPixel([&](size_t p) {
        for (float* plane : sums)
            plane[p] = 0.0f;
    });
    TileFilter<K> filter(m_source, m_features, m_width, m_height, m_spreadSquared, m_step, tile);
    for (int ty = -int(kWaveletRadius); ty <= int(kWaveletRadius); ++ty)
        filter.addTapRow(ty, sums);
    eachPixel([&](size_t p) {
        const float inverse = 1.0f / weightSums[p];  // at least the pixel's own weight
        destination.red[p] *= inverse;
        destination.green[p] *= inverse;
        destination.blue[p] *= inverse;
        destination.variance[p] *= inverse * inverse;
    });
}

}  // namespace qr7cpu::optix
