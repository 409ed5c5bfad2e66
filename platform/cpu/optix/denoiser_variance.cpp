/*
 * Estimates the noise variance of each pixel from the squared colour differences of adjacent
 * pixels, weighted by how alike their guides are. The work is split by axis: sumPairsAlongRow sums
 * the pairs over the window's columns into the pair-sum planes, and estimateRow adds those sums
 * over the window's rows and writes the variance. Since the second pass reads rows above and below
 * its own, the first must have finished them all. Both work in blocks of 64 pixels, so that their
 * buffers have a fixed size on the stack.
 */
#include "denoiser_variance.h"

#include "denoiser_fast_math.h"
#include "denoiser_feature_rows.h"

#include <algorithm>
#include <cstring>

namespace qr7cpu::optix {
namespace {

constexpr unsigned kBlock = 64;
// A pair's second pixel lies one beyond its first, so the window of starting pixels is one smaller
// than the reach.
constexpr unsigned kWindowRadius = NoiseEstimate::kReach - 1;
constexpr unsigned kWindow = 2 * kWindowRadius + 1;
constexpr unsigned kPadded = kBlock + 2 * kWindowRadius;

// A direction whose pairs weigh less than this in a window (of 25 pairs) says nothing about the
// pixel's surface.
constexpr float kMinPairWeight = 1.0f;
// Close to the largest float, so that std::min prefers the other direction whenever that one has
// an estimate.
constexpr float kNoEstimate = 3.0e38f;

// Pair terms of one direction for a block of a row and its window margins: index i holds the pair
// that starts at column x0 - kWindowRadius + i. Pairs outside the image stay zero.
struct PairTerms {
    float terms[kPadded];
    float weights[kPadded];

    // Needed for each block: entries for pairs outside the image are not written, and would
    // otherwise keep the previous block's values.
    void clear() {
        std::memset(terms, 0, sizeof(terms));
        std::memset(weights, 0, sizeof(weights));
    }

    // Sum k covers indices k to k + kWindow - 1, which are the pairs starting within kWindowRadius
    // columns of pixel x0 + k. The margins on both sides of the block keep this inside the arrays.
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

inline float squaredDifference(const ColourPlanes& colour, size_t p, size_t q) {
    const float red = colour.red[q] - colour.red[p], green = colour.green[q] - colour.green[p],
                blue = colour.blue[q] - colour.blue[p];
    return red * red + green * green + blue * blue;
}

// Half the mean squared difference of a direction's pairs, or kNoEstimate.
inline float pairVariance(float terms, float weights) {
    // The difference of two independent samples has twice the variance of one, hence the 2: terms
    // 0.08 over weights 4 give 0.08 / 8 = 0.01. The threshold also keeps a zero weight out of the
    // division.
    return weights >= kMinPairWeight ? terms / (2.0f * weights) : kNoEstimate;
}

}  // namespace

void NoiseEstimate::sumPairsAlongRow(unsigned y) const {
    // Turns the feature count into a template argument, so that the loops over features have a
    // fixed length.
    withFeatureCount(m_features.count, [&](auto k) { sumPairsAlongRow<decltype(k)::value>(y); });
}

template <unsigned K>
__attribute__((target_clones("avx2", "default"))) void NoiseEstimate::sumPairsAlongRow(unsigned y) const {
    const size_t row = size_t(y) * m_width;
    const bool hasRowBelow = y + 1 < m_height;
    const FeatureRows<K> here(m_features, row), right(m_features, row + 1);
    // The last row has no row below; its own row stands in only to keep the pointers inside the
    // planes and is not read through `below`.
    const FeatureRows<K> below(m_features, hasRowBelow ? row + m_width : row);
    PairTerms horizontal, vertical;
    for (unsigned x0 = 0; x0 < m_width; x0 += kBlock) {
        const unsigned count = std::min(kBlock, m_width - x0);
        // Compared before subtracting, because the unsigned difference would wrap around near the
        // left edge.
        const unsigned first = x0 >= kWindowRadius ? x0 - kWindowRadius : 0;
        const unsigned end = std::min(x0 + count + kWindowRadius, m_width);
        horizontal.clear();
        vertical.clear();
        // Element x + kWindowRadius - x0 holds the pair that starts at column x. Horizontal pairs
        // need a right neighbour, so the last column starts none.
        for (unsigned x = first; x < std::min(end, m_width - 1); ++x) {
            // Without guides the distance is 0, so all pairs weigh the same.
            const float weight = negativeExp(here.distance(right, x));
            horizontal.terms[x + kWindowRadius - x0] = weight * squaredDifference(m_image, row + x, row + x + 1);
            horizontal.weights[x + kWindowRadius - x0] = weight;
        }
        if (hasRowBelow)
            for (unsigned x = first; x < end; ++x) {
                const float weight = negativeExp(here.distance(below, x));
                vertical.terms[x + kWindowRadius - x0] =
                    weight * squaredDifference(m_image, row + x, row + m_width + x);
                vertical.weights[x + kWindowRadius - x0] = weight;
            }
        // Only row y of the sum planes is written, so rows can run in parallel.
        const size_t at = row + x0;
        horizontal.sumOverWindow(count, m_pairSums.horizontalTerms + at, m_pairSums.horizontalWeights + at);
        vertical.sumOverWindow(count, m_pairSums.verticalTerms + at, m_pairSums.verticalWeights + at);
    }
}

__attribute__((target_clones("avx2", "default"))) void NoiseEstimate::estimateRow(unsigned y) const {
    // Rows outside the image are left out rather than repeated; terms and weights shrink together,
    // so the mean stays unbiased at the borders.
    const unsigned firstRow = y >= kWindowRadius ? y - kWindowRadius : 0;
    const unsigned endRow = std::min(y + kWindowRadius + 1, m_height);
    for (unsigned x0 = 0; x0 < m_width; x0 += kBlock) {
        const unsigned count = std::min(kBlock, m_width - x0);
        float sums[4][kBlock] = {};
        const float* planes[4] = {m_pairSums.horizontalTerms, m_pairSums.horizontalWeights, m_pairSums.verticalTerms,
                                  m_pairSums.verticalWeights};
        for (unsigned r = firstRow; r < endRow; ++r)
            for (unsigned p = 0; p < 4; ++p) {
                const float* source = planes[p] + size_t(r) * m_width + x0;
                for (unsigned k = 0; k < count; ++k)
                    sums[p][k] += source[k];
            }
        float* variance = m_image.variance + size_t(y) * m_width + x0;
        for (unsigned k = 0; k < count; ++k) {
            // An edge crossed by one direction raises only that estimate: 0.04 across and 0.01
            // along it give 0.01.
            const float estimate =
                std::min(pairVariance(sums[0][k], sums[1][k]), pairVariance(sums[2][k], sums[3][k]));
            // Where neither direction has enough weight, the pixel counts as free of noise.
            variance[k] = estimate < kNoEstimate ? estimate : 0.0f;
        }
    }
}

}  // namespace qr7cpu::optix
