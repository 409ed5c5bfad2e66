// The preprocessing kernels against the arithmetic they are defined by, and the launch rule.
#include "launch_config.h"
#include "preprocessing.h"

#include <qr7cpu/kernel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillray {
namespace {

// The grid is the count divided by the block size, rounded up: 3 elements run as one block of 4
// with an idle thread, 1000 as 4 blocks of 256. A count of 0 gives a grid of 0 blocks.
TEST(LaunchConfigTest, SmallestPowerOfTwoUpTo256) {
    const struct {
        uint32_t count;
        uint32_t block;
        uint64_t grid;
    } cases[] = {{0, 256, 0}, {1, 1, 1}, {2, 2, 1}, {3, 4, 1}, {128, 128, 1}, {129, 256, 1},
                 {256, 256, 1}, {257, 256, 2}, {1000, 256, 4}};
    for (const auto& c : cases) {
        const LaunchConfig config = computeBlockSize(c.count);
        EXPECT_EQ(c.block, config.block) << c.count;
        EXPECT_EQ(c.grid, config.grid) << c.count;
    }
}

// Launches a kernel over n elements with the block size the library would choose, passing n as the
// first kernel argument. Parameters and arguments are separate packs, so an argument need not have
// exactly the parameter's type. A failed launch ends only this helper, not the calling test.
template <class... Params, class... Args>
void run(void (*kernel)(Params...), int n, Args... args) {
    const LaunchConfig config = computeBlockSize(static_cast<uint32_t>(n));
    ASSERT_EQ(qr7cpu::cudaSuccess,
              qr7cpu::launchKernel(kernel, qr7cpu::dim3(unsigned(config.grid)), qr7cpu::dim3(config.block), nullptr,
                                   n, args...));
}

// Allows a few units in the last place, as computed bounds may be rounded.
void expectBox(const OptixAabb& box, float x0, float y0, float z0, float x1, float y1, float z1) {
    EXPECT_FLOAT_EQ(x0, box.minX);
    EXPECT_FLOAT_EQ(y0, box.minY);
    EXPECT_FLOAT_EQ(z0, box.minZ);
    EXPECT_FLOAT_EQ(x1, box.maxX);
    EXPECT_FLOAT_EQ(y1, box.maxY);
    EXPECT_FLOAT_EQ(z1, box.maxZ);
}

TEST(PreprocessingTest, ParticleBoxesPadTheCentreByTheRadius) {
    std::vector<float3> centres{{1, 2, 3}, {0, 0, 0}, {-1, 0, 5}};
    std::vector<float> radii{0.5f, 0.0f, 2.0f};
    // One box more than there are particles, filled with a marker value. Three elements launch a
    // block of 4, so the fourth thread does run and must write nothing.
    std::vector<OptixAabb> boxes(4, OptixAabb{9, 9, 9, 9, 9, 9});
    run(&_preprocessingParticleSet, 3, boxes.data(), centres.data(), radii.data(), 0.0f);
    expectBox(boxes[0], 0.5f, 1.5f, 2.5f, 1.5f, 2.5f, 3.5f);
    // A radius of zero is accepted and gives a box that is a single point.
    expectBox(boxes[1], 0, 0, 0, 0, 0, 0);
    expectBox(boxes[2], -3, -2, 3, 1, 2, 7);
    expectBox(boxes[3], 9, 9, 9, 9, 9, 9);  // beyond n: untouched
}

TEST(PreprocessingTest, ParticleAxesAreOrthonormalisedInPlace) {
    std::vector<float3> centres{{0, 0, 0}};
    std::vector<float3> first{{3, 0, 4}};
    std::vector<float3> second{{1, 1, 0}};
    std::vector<float> radii{1.0f};
    std::vector<OptixAabb> boxes(1);
    run(&_preprocessingParticleSetTex, 1, boxes.data(), centres.data(), first.data(), second.data(), radii.data(),
        0.0f);
    // (3, 0, 4) has length 5, hence (0.6, 0, 0.8).
    EXPECT_FLOAT_EQ(0.6f, first[0].x);
    EXPECT_FLOAT_EQ(0.8f, first[0].z);
    // b - a (a.b) with a.b = 0.6, normalised.
    const double bx = 1 - 0.36, by = 1, bz = -0.48, len = std::sqrt(bx * bx + by * by + bz * bz);
    EXPECT_NEAR(bx / len, second[0].x, 1e-6);
    EXPECT_NEAR(by / len, second[0].y, 1e-6);
    EXPECT_NEAR(bz / len, second[0].z, 1e-6);
    expectBox(boxes[0], -1, -1, -1, 1, 1, 1);
}

// The first segment's larger radius is -1, which counts as 0, so its box is the bounds of its
// control points. The second is padded by 0.5 all round, even at the end whose radius is 0.25.
TEST(PreprocessingTest, BezierPadIsTheLargerRadiusAndNeverNegative) {
    std::vector<float2> radii{{-1, -2}, {0.5f, 0.25f}};
    std::vector<float3> p0{{0, 0, 0}, {0, 0, 0}}, p1{{1, 2, 0}, {1, 0, 0}}, p2{{2, -1, 0}, {2, 0, 0}},
        p3{{3, 0, 1}, {3, 0, 0}};
    std::vector<OptixAabb> boxes(2);
    run(&_preprocessingBezier, 2, boxes.data(), radii.data(), p0.data(), p1.data(), p2.data(), p3.data());
    expectBox(boxes[0], 0, -1, 0, 3, 2, 1);
    expectBox(boxes[1], -0.5f, -0.5f, -0.5f, 3.5f, 0.5f, 0.5f);
}

TEST(PreprocessingTest, ParallelogramBoxSpansItsFourCorners) {
    std::vector<float3> corners{{1, 1, 1}}, u{{2, 0, 0}}, v{{-1, 3, 0}};
    std::vector<OptixAabb> boxes(1);
    run(&_preprocessingParallelograms, 1, boxes.data(), corners.data(), u.data(), v.data(), 0.0f);
    // The corners are (1, 1, 1), (3, 1, 1), (0, 4, 1) and (2, 4, 1). Without displacement the box
    // stays flat in z.
    expectBox(boxes[0], 0, 1, 1, 3, 4, 1);
}

// A displacement texture can move the surface outwards by a fraction of the radius (spheres) or
// of the shorter edge along the unit normal (parallelograms): the boxes must hold it.
TEST(PreprocessingTest, DisplacementGrowsSphereAndParallelogramBoxes) {
    std::vector<float3> centres{{1, 2, 3}}, first{{1, 0, 0}}, second{{0, 1, 0}};
    std::vector<float> radii{2.0f};
    std::vector<OptixAabb> boxes(1);
    run(&_preprocessingParticleSet, 1, boxes.data(), centres.data(), radii.data(), 0.25f);
    // The reach is 2 + 2 x 0.25 = 2.5 around the centre. The textured kind below must give the
    // same box.
    expectBox(boxes[0], -1.5f, -0.5f, 0.5f, 3.5f, 4.5f, 5.5f);
    run(&_preprocessingParticleSetTex, 1, boxes.data(), centres.data(), first.data(), second.data(), radii.data(),
        0.25f);
    expectBox(boxes[0], -1.5f, -0.5f, 0.5f, 3.5f, 4.5f, 5.5f);

    // Each expected box holds both the flat parallelogram and its lifted copy. Swapping u and v
    // turns the normal round, so the lift goes to the other side. Parallel edges have a zero cross
    // product that cannot be normalised, so they must get no lift.
    const struct {
        const char* what;
        float3 u, v;
        float x0, y0, z0, x1, y1, z1;
    } cases[] = {
        // Shorter edge 1: lifted by 0.5 along +z.
        {"u x v up", {2, 0, 0}, {0, 1, 0}, 1, 1, 1, 3, 2, 1.5f},
        {"u x v down", {0, 1, 0}, {2, 0, 0}, 1, 1, 0.5f, 3, 2, 1},
        // Tilted: unit normal (0, -0.6, 0.8), shorter edge 5, lift (0, -1.5, 2).
        {"tilted", {6, 0, 0}, {0, 4, 3}, 1, -0.5f, 1, 7, 5, 6},
        {"degenerate: no lift", {1, 0, 0}, {2, 0, 0}, 1, 1, 1, 4, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float3> corners{{1, 1, 1}}, u{c.u}, v{c.v};
        run(&_preprocessingParallelograms, 1, boxes.data(), corners.data(), u.data(), v.data(), 0.5f);
        // For the tilted case, y starts at 1 - 1.5 = -0.5 on the lifted copy but ends at 5 on the
        // flat one; z reaches 4 + 2 = 6.
        expectBox(boxes[0], c.x0, c.y0, c.z0, c.x1, c.y1, c.z1);
    }
}

// The first w points against u x v and is negated in its buffer; the second already agrees and
// must keep its length of 2. The first box then spans z from 5 to 6 instead of 4 to 5.
TEST(PreprocessingTest, ParallelepipedWithReversedWIsTurnedAround) {
    std::vector<float3> corners{{5, 5, 5}, {0, 0, 0}}, u{{1, 0, 0}, {1, 0, 0}}, v{{0, 1, 0}, {0, 1, 0}},
        w{{0, 0, -1}, {0, 0, 2}};
    std::vector<OptixAabb> boxes(2);
    run(&_preprocessingParallelepipeds, 2, boxes.data(), corners.data(), u.data(), v.data(), w.data());
    EXPECT_EQ(1.0f, w[0].z) << "written back reversed";
    expectBox(boxes[0], 5, 5, 5, 6, 6, 6);
    EXPECT_EQ(2.0f, w[1].z) << "already right-handed: unchanged";
    expectBox(boxes[1], 0, 0, 0, 1, 1, 2);
}

// 1000 elements fill three blocks of 256 and part of a fourth, whose last 24 threads stay idle.
// The box of each primitive is tied to its index, so a wrong block offset shows.
TEST(PreprocessingTest, ManyPrimitivesAcrossBlocks) {
    const int n = 1000;
    std::vector<float3> centres(n);
    std::vector<float> radii(n, 1.0f);
    for (int i = 0; i < n; ++i)
        centres[i] = {float(i), 0, 0};
    std::vector<OptixAabb> boxes(n);
    run(&_preprocessingParticleSet, n, boxes.data(), centres.data(), radii.data(), 0.0f);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(float(i) - 1.0f, boxes[i].minX) << i;
}

}  // namespace
}  // namespace quillray
