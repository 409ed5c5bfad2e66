#include "common/sampler.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quillray::programs {
namespace {

// Over 256 frames, the k-th draw of a path covers every stratum: a pair from next2D() fills each
// cell of a 16 x 16 grid exactly once (the first two Sobol' dimensions are a (0, 2)-sequence,
// and Owen scrambling keeps that) and each of its coordinates, like a next1D() value, fills 256
// strata once each — whatever was drawn before it.
TEST(SamplerTest, EveryDrawIsStratifiedOverFrames) {
    constexpr int kFrames = 256;
    for (const uint32_t pixel : {0u, 1u, 12345u}) {
        for (int draw = 0; draw < 4; ++draw) {
            std::set<int> cells, first, second, single;
            for (int frame = 0; frame < kFrames; ++frame) {
                Sampler sampler = Sampler::forSample(pixel, static_cast<uint32_t>(frame));
                float u1 = 0.0f, u2 = 0.0f;
                for (int d = 0; d < draw; ++d)
                    (d % 2 ? (void)sampler.next1D() : sampler.next2D(u1, u2));
                sampler.next2D(u1, u2);
                ASSERT_GE(u1, 0.0f);
                ASSERT_LT(u1, 1.0f);
                cells.insert(static_cast<int>(u1 * 16) * 16 + static_cast<int>(u2 * 16));
                first.insert(static_cast<int>(u1 * kFrames));
                second.insert(static_cast<int>(u2 * kFrames));
                single.insert(static_cast<int>(sampler.next1D() * kFrames));
            }
            SCOPED_TRACE("pixel " + std::to_string(pixel) + ", draw " + std::to_string(draw));
            EXPECT_EQ(cells.size(), 256u);
            EXPECT_EQ(first.size(), 256u);
            EXPECT_EQ(second.size(), 256u);
            EXPECT_EQ(single.size(), 256u);
        }
    }
}

TEST(SamplerTest, ValuesDependOnPixelFrameAndDrawOnly) {
    auto stream = [](uint32_t pixel, uint32_t frame) {
        Sampler sampler = Sampler::forSample(pixel, frame);
        std::vector<float> values;
        for (int i = 0; i < 10; ++i)
            values.push_back(sampler.next1D());
        return values;
    };
    EXPECT_EQ(stream(7, 3), stream(7, 3));
    EXPECT_NE(stream(7, 3), stream(8, 3));
    EXPECT_NE(stream(7, 3), stream(7, 4));
    const std::vector<float> values = stream(7, 3);
    EXPECT_EQ(std::set<float>(values.begin(), values.end()).size(), values.size());
}

}  // namespace
}  // namespace quillray::programs
