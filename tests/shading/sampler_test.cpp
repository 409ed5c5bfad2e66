#include "common/sampler.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillray::programs {
namespace {

constexpr int kFrames = 256;  // 2^8 points
constexpr int kFrameBits = 8;

// Over 256 frames, every coordinate of every draw of a path fills 256 strata once each, whatever
// was drawn before it; a pair from next2D() that is the camera's jitter (Sobol's first two
// dimensions) or a padded draw past the table fills each cell of a 16 x 16 grid exactly once.
TEST(SamplerTest, EveryDrawIsStratifiedOverFrames) {
    const unsigned padded = sampler_detail::kSobolDimensions;
    for (const uint32_t pixel : {0u, 1u, 12345u}) {
        for (const unsigned skipped : {0u, 1u, 2u, 3u, 7u, padded, padded + 1}) {
            std::set<int> cells, first, second, single;
            for (int frame = 0; frame < kFrames; ++frame) {
                Sampler sampler = Sampler::forSample(pixel, static_cast<uint32_t>(frame));
                for (unsigned d = 0; d < skipped; ++d)
                    sampler.next1D();
                float u1 = 0.0f, u2 = 0.0f;
                sampler.next2D(u1, u2);
                ASSERT_GE(u1, 0.0f);
                ASSERT_LT(u1, 1.0f);
                cells.insert(static_cast<int>(u1 * 16) * 16 + static_cast<int>(u2 * 16));
                first.insert(static_cast<int>(u1 * kFrames));
                second.insert(static_cast<int>(u2 * kFrames));
                single.insert(static_cast<int>(sampler.next1D() * kFrames));
            }
            SCOPED_TRACE("pixel " + std::to_string(pixel) + ", after " + std::to_string(skipped) + " values");
            if (skipped == 0 || skipped >= padded) {
                EXPECT_EQ(cells.size(), 256u);
            }
            EXPECT_EQ(first.size(), 256u);
            EXPECT_EQ(second.size(), 256u);
            EXPECT_EQ(single.size(), 256u);
        }
    }
}

// Every dimension of the table, and the padded ones after it, is a (0, 1)-sequence: over 1024
// frames each fills 1024 strata once (a mistyped direction number breaks this).
TEST(SamplerTest, EveryDimensionFillsItsStrata) {
    constexpr int kMoreFrames = 1024;
    constexpr unsigned kValues = sampler_detail::kSobolDimensions + 4;
    std::vector<std::set<int>> strata(kValues);
    for (int frame = 0; frame < kMoreFrames; ++frame) {
        Sampler sampler = Sampler::forSample(99, static_cast<uint32_t>(frame));
        for (std::set<int>& filled : strata)
            filled.insert(static_cast<int>(sampler.next1D() * kMoreFrames));
    }
    for (unsigned d = 0; d < kValues; ++d)
        EXPECT_EQ(strata[d].size(), static_cast<size_t>(kMoreFrames)) << "value " << d;
}

// The quality parameter t of 2^m points in the unit square: the smallest t for which every
// elementary interval of area 2^(t - m) (2^q by 2^(m - t - q) cells) holds 2^t points.
int netQuality(const std::vector<std::pair<float, float>>& points) {
    for (int t = 0; t < kFrameBits; ++t) {
        bool net = true;
        for (int q = 0; q <= kFrameBits - t && net; ++q) {
            const int columns = 1 << q, rows = 1 << (kFrameBits - t - q);
            std::map<int, int> counts;
            for (const auto& [x, y] : points)
                ++counts[static_cast<int>(x * columns) * rows + static_cast<int>(y * rows)];
            for (const auto& [cell, count] : counts)
                net = net && count == 1 << t;
            net = net && counts.size() == static_cast<size_t>(columns * rows);
        }
        if (net)
            return t;
    }
    return kFrameBits;
}

// The values of a path are one point of a multi-dimensional sequence, not independent copies:
// over 256 frames any two of the first eight values, of the same draw or of different draws,
// form a (t, 8, 2)-net with t <= 4 (the quality of those Sobol' dimensions' pairs, which Owen
// scrambling keeps). Independently shuffled draws give t = 6 or 7.
TEST(SamplerTest, DimensionsOfAPathAreStratifiedTogether) {
    constexpr int kDimensions = 8;
    for (const uint32_t pixel : {0u, 777u}) {
        std::vector<std::vector<float>> values(kDimensions);
        for (int frame = 0; frame < kFrames; ++frame) {
            Sampler sampler = Sampler::forSample(pixel, static_cast<uint32_t>(frame));
            float u1, u2;
            sampler.next2D(u1, u2);
            values[0].push_back(u1);
            values[1].push_back(u2);
            for (int d = 2; d < kDimensions; ++d)
                values[d].push_back(sampler.next1D());
        }
        for (int i = 0; i < kDimensions; ++i)
            for (int j = i + 1; j < kDimensions; ++j) {
                std::vector<std::pair<float, float>> points;
                for (int k = 0; k < kFrames; ++k)
                    points.emplace_back(values[i][k], values[j][k]);
                EXPECT_LE(netQuality(points), 4) << "pixel " << pixel << ", dimensions " << i << " and " << j;
            }
    }
}

TEST(SamplerTest, ValuesDependOnPixelFrameAndDrawOnly) {
    auto stream = [](uint32_t pixel, uint32_t frame) {
        Sampler sampler = Sampler::forSample(pixel, frame);
        std::vector<float> values;
        for (int i = 0; i < 40; ++i)
            values.push_back(sampler.next1D());
        return values;
    };
    EXPECT_EQ(stream(7, 3), stream(7, 3));
    EXPECT_NE(stream(7, 3), stream(8, 3));
    EXPECT_NE(stream(7, 3), stream(7, 4));
    const std::vector<float> values = stream(7, 3);
    EXPECT_EQ(std::set<float>(values.begin(), values.end()).size(), values.size());
}

// Within the table a 2-D draw is the point's two dimensions that two 1-D draws take, for frames
// of one to eight index nibbles.
TEST(SamplerTest, APairIsTheTwoSingleDrawsOfItsDimensions) {
    for (const uint32_t frame : {0u, 1u, 15u, 16u, 300u, 65537u, 0xFFFFFFFFu})
        for (const uint32_t pixel : {0u, 9u, 76799u}) {
            Sampler pairs = Sampler::forSample(pixel, frame);
            Sampler singles = Sampler::forSample(pixel, frame);
            for (unsigned dimension = 0; dimension < sampler_detail::kSobolDimensions; dimension += 2) {
                float u1, u2;
                pairs.next2D(u1, u2);
                EXPECT_EQ(u1, singles.next1D()) << "frame " << frame << ", dimension " << dimension;
                EXPECT_EQ(u2, singles.next1D()) << "frame " << frame << ", dimension " << dimension + 1;
            }
        }
}

}  // namespace
}  // namespace quillray::programs
