// The filter's working images, carved out of the caller's scratch memory: one float plane per
// quantity, so that the filter's inner loops read consecutive floats of consecutive pixels, and a
// few rows per tile of the image for the patch distances of the wavelet (denoiser_wavelet.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qr7cpu::optix {

// Zeros before and after every plane, so that a group of lanes (denoiser_lanes.h) may be loaded
// from any pixel, and the lanes of taps up to this far left or right of the first or last row
// loaded and discarded instead of clamping each lane.
inline constexpr unsigned kPlaneMargin = 48;

// Floats after the last value of a row of patch distances, so that a group of lanes starting at
// any of its values may be loaded and stored whole.
inline constexpr unsigned kPatchRowPadding = 8;

// Scaled guide features per pixel: albedo (3) and normal (3), as the denoiser's guides include them.
inline constexpr unsigned kMaxFeaturePlanes = 6;

// The pieces of work of a wavelet level: tiles of this many rows and columns.
inline constexpr unsigned kTileRows = 8;
inline constexpr unsigned kTileColumns = 64;

// A colour estimate with the variance of its colour (per channel).
struct ColourPlanes {
    float* red;
    float* green;
    float* blue;
    float* variance;
};

// Sums of the noise estimate's terms (denoiser_variance.h) along rows, for each weighting of the
// guides (lenient, strict) and direction (horizontal, vertical).
struct NoiseSumPlanes {
    float* terms[2][2];
    float* weights[2][2];
};

struct FeaturePlanes {
    unsigned count;
    const float* plane[kMaxFeaturePlanes];
};

// Taps of a wavelet level in one of its rows (denoiser_wavelet.h).
inline constexpr unsigned kTapsAcross = 5;

// A tile's rows for the patch distances of a row of taps: the distances of one image row across
// the tile and a column beyond either side, and for each tap the sums of three neighbouring
// distances of three image rows.
struct PatchRows {
    float* distances;
    float* rowSums[kTapsAcross][3];
};

// Rows [top, bottom) and columns [left, right) of the image, with their patch rows.
struct FilterTile {
    unsigned top, bottom, left, right;
    PatchRows rows;
};

class FilterPlanes {
public:
    static constexpr size_t kAlignment = 64;

    // Bytes of scratch the planes of a width x height image take, with room to align them.
    static size_t bytes(unsigned width, unsigned height, unsigned featurePlanes) {
        const size_t planes = planeFloats(width, height) * (kFixedPlanes + featurePlanes);
        return kAlignment + (planes + tileCount(width, height) * kPatchRows * kRowFloats) * sizeof(float);
    }

    FilterPlanes(uint64_t scratch, unsigned width, unsigned height, unsigned featurePlanes)
        : m_base(reinterpret_cast<float*>((scratch + kAlignment - 1) / kAlignment * kAlignment) + kPlaneMargin),
          m_planeFloats(planeFloats(width, height)), m_width(width), m_height(height), m_featurePlanes(featurePlanes) {}

    // Zeros the margins of every plane (and the padding after its pixels).
    void clearMargins() const {
        for (unsigned i = 0; i < kFixedPlanes + m_featurePlanes; ++i) {
            float* start = plane(i);
            std::fill(start - kPlaneMargin, start, 0.0f);
            std::fill(start + size_t(m_width) * m_height, start + m_planeFloats - kPlaneMargin, 0.0f);
        }
    }

    // Two colour estimates: each level of the filter reads one and writes the other.
    ColourPlanes colour(unsigned which) const {
        float* first = plane(which * 4);
        return {first, first + m_planeFloats, first + 2 * m_planeFloats, first + 3 * m_planeFloats};
    }

    // The sum of a wavelet level's tap weights per pixel.
    float* weightSums() const { return plane(kWeightPlane); }

    NoiseSumPlanes noiseSums() const {
        NoiseSumPlanes sums{};
        for (unsigned weighting = 0; weighting < 2; ++weighting)
            for (unsigned direction = 0; direction < 2; ++direction) {
                const unsigned first = kNoisePlanes + 4 * weighting + 2 * direction;
                sums.terms[weighting][direction] = plane(first);
                sums.weights[weighting][direction] = plane(first + 1);
            }
        return sums;
    }

    float* feature(unsigned index) const { return plane(kFixedPlanes + index); }
    FeaturePlanes features() const {
        FeaturePlanes planes{m_featurePlanes, {}};
        for (unsigned i = 0; i < m_featurePlanes; ++i)
            planes.plane[i] = feature(i);
        return planes;
    }

    // Tile `index` of the image, row by row of tiles, with rows of its own.
    FilterTile tile(unsigned index) const {
        const unsigned across = tilesAcross(m_width);
        const unsigned top = index / across * kTileRows, left = index % across * kTileColumns;
        float* first = plane(kFixedPlanes + m_featurePlanes) - kPlaneMargin + size_t(index) * kPatchRows * kRowFloats;
        FilterTile tile{top, std::min(top + kTileRows, m_height), left, std::min(left + kTileColumns, m_width), {}};
        tile.rows.distances = first;
        for (unsigned tap = 0; tap < kTapsAcross; ++tap)
            for (unsigned row = 0; row < 3; ++row)
                tile.rows.rowSums[tap][row] = first + (1 + 3 * tap + row) * kRowFloats;
        return tile;
    }

    static unsigned tileCount(unsigned width, unsigned height) {
        return tilesAcross(width) * ((height + kTileRows - 1) / kTileRows);
    }

private:
    static constexpr unsigned kWeightPlane = 8;
    static constexpr unsigned kNoisePlanes = 9;
    static constexpr unsigned kFixedPlanes = kNoisePlanes + 8;
    static constexpr unsigned kPatchRows = 1 + 3 * kTapsAcross;
    static constexpr size_t kFloatsPerAlignment = kAlignment / sizeof(float);
    // A patch row holds a column more on either side of the tile, and lanes are stored whole.
    static constexpr size_t kRowFloats =
        (kTileColumns + 2 + kPatchRowPadding + kFloatsPerAlignment - 1) / kFloatsPerAlignment * kFloatsPerAlignment;

    // Every plane, with its margins, and every row starts on a cache line.
    static_assert(kPlaneMargin % kFloatsPerAlignment == 0);
    static size_t planeFloats(unsigned width, unsigned height) {
        return (size_t(width) * height + kPlaneMargin + kFloatsPerAlignment - 1) / kFloatsPerAlignment *
                   kFloatsPerAlignment +
               kPlaneMargin;
    }
    static unsigned tilesAcross(unsigned width) { return (width + kTileColumns - 1) / kTileColumns; }

    float* plane(unsigned index) const { return m_base + index * m_planeFloats; }

    float* m_base;
    size_t m_planeFloats;
    unsigned m_width;
    unsigned m_height;
    unsigned m_featurePlanes;
};

}  // namespace qr7cpu::optix
