#include "denoiser/denoiser_variance.h"

#include "denoiser/denoiser_fast_math.h"
#include "denoiser/denoiser_lanes.h"

#include <algorithm>
#include <cstring>

namespace qr7cpu::optix {
namespace {

constexpr unsigned kBlock = 64;
constexpr unsigned kWindowRadius = NoiseEstimate::kWindowRadius;
constexpr unsigned kWindow = 2 * kWindowRadius + 1;
constexpr unsigned kPadded = kBlock + 2 * kWindowRadius;
constexpr unsigned kRegionRadius = NoiseEstimate::kRegionRadius;

enum Weighting { kLenient, kStrict };
enum Direction { kHorizontal, kVertical };

// A direction whose runs weigh less than this in a window (of 25 runs) says nothing about the
// pixel's surface.
constexpr float kMinRunWeight = 1.0f;
constexpr float kNoEstimate = 3.0e38f;
// The lenient estimate is capped at this multiple of the strict one's regional mean.
constexpr float kCap = 2.0f;

// Run terms of one weighting and direction for a block of a row and its window margins: index i
// holds the run centred on column x0 - kWindowRadius + i. Runs outside the image stay zero.
struct RunTerms {
    float terms[kPadded];
    float weights[kPadded];

    void clear() {
        std::memset(terms, 0, sizeof(terms));
        std::memset(weights, 0, sizeof(weights));
    }

    void sumOverWindow(unsigned count, float* termSums, float* weightSums) const {
        for (unsigned k = 0; k < count; ++k) {
            float terms = 0.0f, weights = 0.0f;
            for (unsigned j = 0; j < kWindow; ++j) {
                terms += this->terms[k + j];
                weights += this->weights[k + j];
            }
            termSums[k] = terms;
            weightSums[k] = weights;
        }
    }
};

// The guide distances (lenient, strict) and squared second differences, summed over the
// channels, of eight runs of three pixels: those at `before`, `centre` and `after` and the seven
// after each.
struct RunLanes {
    Lanes lenient, strict, term;
};

template <unsigned K>
[[gnu::always_inline]] inline RunLanes runsAt(const ColourPlanes& colour, const FeaturePlanes& features,
                                              const NoiseWeighting& weighting, ptrdiff_t before, ptrdiff_t centre,
                                              ptrdiff_t after) {
    Lanes guides[2] = {};
    for (unsigned f = 0; f < K; ++f) {
        const float* plane = features.plane[f];
        const Lanes middle = loadLanes(plane + centre);
        const Lanes d0 = loadLanes(plane + before) - middle, d1 = loadLanes(plane + after) - middle;
        guides[f / 3] += d0 * d0 + d1 * d1;
    }
    Lanes term{};
    for (const float* plane : {colour.red, colour.green, colour.blue}) {
        const Lanes d = loadLanes(plane + before) - 2.0f * loadLanes(plane + centre) + loadLanes(plane + after);
        term += d * d;
    }
    const auto weighted = [&](FeatureWeights w) { return w.first * guides[0] + w.second * guides[1]; };
    return {weighted(weighting.lenient), weighted(weighting.strict), term};
}

// The variance per channel from a direction's sums (a second difference of independent values
// has six times their variance), or kNoEstimate.
inline float runVariance(float terms, float weights) {
    return weights >= kMinRunWeight ? terms / (18.0f * weights) : kNoEstimate;
}

}  // namespace

void NoiseEstimate::sumRunsAlongRow(unsigned y) const {
    withFeatureCount(m_features.count, [&](auto k) { sumRunsAlongRow<decltype(k)::value>(y); });
}

template <unsigned K>
QR7_LANE_CLONES void NoiseEstimate::sumRunsAlongRow(unsigned y) const {
    const ptrdiff_t row = ptrdiff_t(y) * m_width;
    const bool vertical = y >= 1 && y + 1 < m_height;
    RunTerms runs[2][2];
    const auto add = [&](Direction direction, const RunLanes& lanes, Lanes valid, unsigned at, unsigned count) {
        const Lanes lenient = negativeExp(lanes.lenient) * valid, strict = negativeExp(lanes.strict) * valid;
        storeLanes(runs[kLenient][direction].terms + at, lenient * lanes.term, count);
        storeLanes(runs[kLenient][direction].weights + at, lenient, count);
        storeLanes(runs[kStrict][direction].terms + at, strict * lanes.term, count);
        storeLanes(runs[kStrict][direction].weights + at, strict, count);
    };
    for (unsigned x0 = 0; x0 < m_width; x0 += kBlock) {
        const unsigned count = std::min(kBlock, m_width - x0);
        const unsigned first = x0 >= kWindowRadius ? x0 - kWindowRadius : 0;
        const unsigned end = std::min(x0 + count + kWindowRadius, m_width);
        for (auto& weighting : runs)
            for (RunTerms& direction : weighting)
                direction.clear();
        // Element x + kWindowRadius - x0 holds the run centred on column x. Horizontal runs need
        // a pixel on either side, so the first and last columns centre none; their lanes read the
        // neighbouring rows or the planes' margins and are discarded.
        for (unsigned x = first; x < end; x += kLanes) {
            const unsigned lanes = std::min(kLanes, end - x), at = x + kWindowRadius - x0;
            const ptrdiff_t p = row + x;
            const Lanes columns = laneSequence(float(x));
            const Lanes inside = oneWhere(columns >= 1.0f) * oneWhere(columns < float(m_width) - 1.0f);
            add(kHorizontal, runsAt<K>(m_image, m_features, m_weighting, p - 1, p, p + 1), inside, at, lanes);
            if (vertical)
                add(kVertical,
                    runsAt<K>(m_image, m_features, m_weighting, p - ptrdiff_t(m_width), p, p + ptrdiff_t(m_width)),
                    broadcast(1.0f), at, lanes);
        }
        const size_t at = size_t(row) + x0;
        for (unsigned weighting = 0; weighting < 2; ++weighting)
            for (unsigned direction = 0; direction < 2; ++direction)
                runs[weighting][direction].sumOverWindow(count, m_sums.terms[weighting][direction] + at,
                                                         m_sums.weights[weighting][direction] + at);
    }
}

QR7_LANE_CLONES void NoiseEstimate::estimateRow(unsigned y) const {
    const unsigned firstRow = y >= kWindowRadius ? y - kWindowRadius : 0;
    const unsigned endRow = std::min(y + kWindowRadius + 1, m_height);
    for (unsigned x0 = 0; x0 < m_width; x0 += kBlock) {
        const unsigned count = std::min(kBlock, m_width - x0);
        float sums[2][2][2][kBlock] = {};  // weighting, direction, terms or weights
        for (unsigned r = firstRow; r < endRow; ++r)
            for (unsigned weighting = 0; weighting < 2; ++weighting)
                for (unsigned direction = 0; direction < 2; ++direction) {
                    const size_t at = size_t(r) * m_width + x0;
                    const float* terms = m_sums.terms[weighting][direction] + at;
                    const float* weights = m_sums.weights[weighting][direction] + at;
                    for (unsigned k = 0; k < count; ++k) {
                        sums[weighting][direction][0][k] += terms[k];
                        sums[weighting][direction][1][k] += weights[k];
                    }
                }
        const size_t at = size_t(y) * m_width + x0;
        const auto estimate = [&](unsigned weighting, unsigned k) {
            return std::min(runVariance(sums[weighting][kHorizontal][0][k], sums[weighting][kHorizontal][1][k]),
                            runVariance(sums[weighting][kVertical][0][k], sums[weighting][kVertical][1][k]));
        };
        for (unsigned k = 0; k < count; ++k) {
            const float lenient = estimate(kLenient, k), strict = estimate(kStrict, k);
            m_image.variance[at + k] = lenient < kNoEstimate ? lenient : 0.0f;
            m_spare.red[at + k] = strict < kNoEstimate ? strict : 0.0f;
            m_spare.green[at + k] = strict < kNoEstimate ? 1.0f : 0.0f;
        }
    }
    sumRegionAlongRow(y);
}

// Sums over the region's columns as running sums, in double precision so that what leaves the
// window is subtracted without a loss that matters.
void NoiseEstimate::sumRegionAlongRow(unsigned y) const {
    const size_t row = size_t(y) * m_width;
    double estimates = 0.0, valid = 0.0;
    for (unsigned x = 0; x < std::min(kRegionRadius, m_width); ++x) {
        estimates += m_spare.red[row + x];
        valid += m_spare.green[row + x];
    }
    for (unsigned x = 0; x < m_width; ++x) {
        if (x + kRegionRadius < m_width) {
            estimates += m_spare.red[row + x + kRegionRadius];
            valid += m_spare.green[row + x + kRegionRadius];
        }
        if (x > kRegionRadius) {
            estimates -= m_spare.red[row + x - kRegionRadius - 1];
            valid -= m_spare.green[row + x - kRegionRadius - 1];
        }
        m_spare.blue[row + x] = float(estimates);
        m_spare.variance[row + x] = float(valid);
    }
}

QR7_LANE_CLONES void NoiseEstimate::capRow(unsigned y) const {
    const unsigned firstRow = y >= kRegionRadius ? y - kRegionRadius : 0;
    const unsigned endRow = std::min(y + kRegionRadius + 1, m_height);
    const size_t row = size_t(y) * m_width;
    for (unsigned x0 = 0; x0 < m_width; x0 += kBlock) {
        const unsigned count = std::min(kBlock, m_width - x0);
        float estimates[kBlock] = {}, valid[kBlock] = {};
        for (unsigned r = firstRow; r < endRow; ++r) {
            const size_t at = size_t(r) * m_width + x0;
            for (unsigned k = 0; k < count; ++k) {
                estimates[k] += m_spare.blue[at + k];
                valid[k] += m_spare.variance[at + k];
            }
        }
        for (unsigned k = 0; k < count; ++k) {
            const float regional = valid[k] > 0.0f ? estimates[k] / valid[k] : 0.0f;
            float& variance = m_image.variance[row + x0 + k];
            variance = std::min(variance, kCap * regional);
        }
    }
}

}  // namespace qr7cpu::optix
