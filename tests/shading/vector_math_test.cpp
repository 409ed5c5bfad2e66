#include "common/vector_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

using quillray::programs::maxOf;
using quillray::programs::minOf;

// The programs' inline maxOf and minOf must give libm's bits wherever arithmetic can lead, signed
// zeros and quiet NaNs included: images rendered before and after them are compared bit for bit.
TEST(VectorMath, MaxOfAndMinOfGiveTheBitsOfFmaxAndFmin) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kTiny = std::numeric_limits<float>::denorm_min();
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, kTiny, -kTiny, kInf, -kInf, kNan, -kNan, 3e38f};
    for (const float a : values) {
        for (const float b : values) {
            // Through volatile: the compiler folds constant fmax(0, -0) differently from libm.
            volatile float x = a, y = b;
            const float max = std::fmax(x, y), min = std::fmin(x, y);
            if (std::isnan(max)) {
                EXPECT_TRUE(std::isnan(maxOf(x, y))) << a << ", " << b;
                EXPECT_TRUE(std::isnan(minOf(x, y))) << a << ", " << b;
                continue;
            }
            EXPECT_EQ(std::bit_cast<unsigned>(maxOf(x, y)), std::bit_cast<unsigned>(max)) << a << ", " << b;
            EXPECT_EQ(std::bit_cast<unsigned>(minOf(x, y)), std::bit_cast<unsigned>(min)) << a << ", " << b;
        }
    }
}

}  // namespace
