// The readback conversions, bit for bit, and the slot assignment and gather kernels.
#include "element_runs.h"
#include "launch_config.h"
#include "readback_kernels.h"
#include "sample_kernels.h"

#include <qr7cpu/kernel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace quillray {
namespace {

// Launches the readback, slot assignment and gather kernels on the CPU device and checks their
// output against values worked out by hand. Ordinary vectors serve as device memory, so a kernel
// receives their data pointers directly. runOverCount() turns an element count into a grid and
// block size and passes the remaining arguments on, while slotsOf() launches fillSamples with one
// thread per slot. The launch size and the count a kernel receives are separate, so callers must
// keep the two in agreement.
template <class... Params, class... Args>
void runOverCount(void (*kernel)(Params...), uint32_t count, Args... args) {
    // A launch is made of whole blocks and can have more threads than the elements need, so the
    // kernels also take the count as an argument.
    const LaunchConfig config = computeBlockSize(threadsForElements(count));
    ASSERT_EQ(qr7cpu::cudaSuccess, qr7cpu::launchKernel(kernel, qr7cpu::dim3(unsigned(config.grid)),
                                                        qr7cpu::dim3(config.block), nullptr, args...));
}

TEST(ReadbackKernelsTest, ChannelValuesAsTheFormatsDefineThem) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Times 255.99 this is about 254.995, times 255.999 about 255.004, so truncation puts the two
    // formats one step apart.
    const float c254 = 255.0f / 255.995f;  // in [255/255.999, 255/255.99): 254 in RGBA8, 255 in BGRA8
    const struct {
        float value;
        unsigned rgba8, bgra8, sixteen;
    } cases[] = {
        {1.0f, 255, 255, 65535}, {0.5f, 127, 127, 32767}, {2.0f, 255, 255, 65535},
        {-1.0f, 0, 0, 0},        {nan, 0, 0, 0},          {c254, 254, 255, 65281},
        {0.0f, 0, 0, 0},         {1e-40f, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The value in R, another value in G, B and A so that channel order shows.
        std::vector<float4> source{{c.value, 0.0f, 1.0f, 0.5f}, {0, 0, 0, 0}, {0, 0, 0, 0}};
        std::vector<uchar4> rgba8(3), bgra8(3);
        std::vector<ushort4> rgba16(3), bgra16(3);
        runOverCount(&_readbackRgba8, 1, source.data(), rgba8.data(), 1u);
        runOverCount(&_readbackBgra8, 1, source.data(), bgra8.data(), 1u);
        runOverCount(&_readbackRgba16, 1, source.data(), rgba16.data(), 1u);
        runOverCount(&_readbackBgra16, 1, source.data(), bgra16.data(), 1u);
        EXPECT_EQ(c.rgba8, rgba8[0].x) << c.value;
        EXPECT_EQ(255, rgba8[0].z);
        EXPECT_EQ(127, rgba8[0].w) << "alpha is converted too";
        // BGRA swaps the first and third channels: the tested value moves to z, and the 1.0 from
        // blue appears in x.
        EXPECT_EQ(c.bgra8, bgra8[0].z) << c.value;
        EXPECT_EQ(255, bgra8[0].x);
        EXPECT_EQ(c.sixteen, rgba16[0].x) << c.value;
        EXPECT_EQ(c.sixteen, bgra16[0].z) << c.value;
        EXPECT_EQ(65535, bgra16[0].x);
    }
}

TEST(ReadbackKernelsTest, Bgra32KeepsValuesOutsideTheUnitRangeAndNaN) {
    std::vector<float4> source{{-2.0f, std::nanf(""), 7.5f, 1.0f}};
    std::vector<float4> out(1);
    // The float format swaps channels without clamping, so (-2, NaN, 7.5, 1) becomes (7.5, NaN,
    // -2, 1).
    runOverCount(&_readbackBgra32, 1, source.data(), out.data(), 1u);
    EXPECT_EQ(7.5f, out[0].x);
    EXPECT_TRUE(std::isnan(out[0].y));
    EXPECT_EQ(-2.0f, out[0].z);
    EXPECT_EQ(1.0f, out[0].w);
}

TEST(ReadbackKernelsTest, SurplusThreadsOfTheLastBlockWriteNothing) {
    const uint32_t count = 300;  // two blocks of 256
    // Both buffers reach well past the count, and the source is 1 there too. A stray write would
    // thus land inside `out` and turn a 9 into 255.
    std::vector<float4> source(512, float4{1, 1, 1, 1});
    std::vector<uchar4> out(512, uchar4{9, 9, 9, 9});
    runOverCount(&_readbackRgba8, count, source.data(), out.data(), count);
    EXPECT_EQ(255, out[299].x);
    EXPECT_EQ(9, out[300].x);
}

// The slots of every device of a D-device instance for a w x h image.
std::vector<std::vector<uint2>> slotsOf(int devices, int width, int height) {
    std::vector<std::vector<uint2>> all;
    for (int offset = 0; offset < devices; ++offset) {
        // 64 slots per 8 x 8 tile, times the tile rows, times the groups of one tile per device,
        // both rounded up. For 1000 x 13 on 3 devices that is 64 * 2 * 42 = 5376 slots on each
        // device, padding included.
        const size_t n = 64 * size_t((height + 7) / 8) * size_t((width + 8 * devices - 1) / (8 * devices));
        std::vector<uint2> slots(n);
        // Blocks of one thread make the grid exactly n threads, one for each slot.
        EXPECT_EQ(qr7cpu::cudaSuccess, qr7cpu::launchKernel(&fillSamples, qr7cpu::dim3(unsigned(n)), qr7cpu::dim3(1),
                                                            nullptr, offset, devices, width, height, slots.data()));
        all.push_back(std::move(slots));
    }
    return all;
}

TEST(FillSamplesTest, EveryPixelExactlyOnceForOneToFourDevices) {
    for (const int devices : {1, 2, 3, 4}) {
        // Widths 1 and 7 fill less than one tile, so with several devices most slots are padding.
        // Height 13 leaves the second tile row partly filled.
        for (const int width : {1, 7, 8, 1000}) {
            const int height = 13;
            // A multiset keeps duplicates, which a set would hide. The right total together with
            // no pixel counted twice proves full coverage.
            std::multiset<std::pair<unsigned, unsigned>> covered;
            unsigned maxX = 0;
            for (const std::vector<uint2>& slots : slotsOf(devices, width, height))
                for (const uint2& s : slots) {
                    // Taken before the range check, so padding counts too: 42 groups of 24 make
                    // 1008 columns, the last being 1007.
                    maxX = std::max(maxX, s.x);
                    if (int(s.x) < width && int(s.y) < height)
                        covered.insert({s.x, s.y});
                }
            EXPECT_EQ(size_t(width * height), covered.size()) << devices << " devices, width " << width;
            for (const auto& pixel : covered)
                ASSERT_EQ(1u, covered.count(pixel)) << devices << " devices, width " << width;
            if (devices == 3 && width == 1000) {
                EXPECT_EQ(1007u, maxX) << "42 tile groups of 24 pixels";
            }
        }
    }
}

TEST(GatherTest, RunningMeanAndBlendAgainstDoublePrecision) {
    // Two slots: one on row 0 (lands in the last image row), one padding slot beyond the width.
    const int width = 2, height = 3;
    // Rows are flipped: slot (1, 0) goes to pixel (3 - 1) * 2 + 1 = 5. Slot (5, 1) must be
    // dropped, as the same formula gives 7, past the six pixels.
    std::vector<uint2> slots{{1, 0}, {5, 1}};
    std::vector<float4> sums{{3, 6, 9, 3}, {1, 1, 1, 1}}, estimates(2), out(width * height, float4{0, 0, 0, 0});
    std::vector<float4> albedoSums{{1.5f, 0, 0, 3}, {0, 0, 0, 0}}, albedo(width * height, float4{0, 0, 0, 0});
    std::vector<float4> normalSums{{0, 3, 0, 4}, {0, 0, 0, 0}}, normals(width * height, float4{0, 0, 0, 0});
    // The factor 1/3 averages three subframes: (3, 6, 9, 3) becomes (1, 2, 3, 1), and albedo 1.5
    // becomes 0.5.
    runOverCount(&_gatherResults0, 2, sums.data(), estimates.data(), out.data(), albedoSums.data(), albedo.data(),
                 normalSums.data(), normals.data(), 1.0f / 3.0f, slots.data(), 2, width, height);
    const int pixel = (height - 1) * width + 1;
    EXPECT_FLOAT_EQ(1.0f, out[pixel].x);
    EXPECT_FLOAT_EQ(2.0f, out[pixel].y);
    EXPECT_FLOAT_EQ(0.5f, albedo[pixel].x);
    // Normals are scaled to unit length over all four components instead of averaged: (0, 3, 0, 4)
    // has length 5 and gives 0.6 and 0.8.
    EXPECT_FLOAT_EQ(0.6f, normals[pixel].y);
    EXPECT_FLOAT_EQ(0.8f, normals[pixel].w);
    for (int p = 0; p < width * height; ++p)
        if (p != pixel) {
            EXPECT_EQ(0.0f, out[p].x) << "the padding slot writes nothing";
        }

    // A second call of 2 subframes blended in with alpha = n / frames = 2 / 5.
    std::vector<float4> next{{2, 2, 2, 2}, {0, 0, 0, 0}};
    // `out`, `albedo` and `normals` still hold the first call's results, which this call blends
    // with its own means.
    runOverCount(&_gatherResultsN, 2, next.data(), estimates.data(), out.data(), albedoSums.data(), albedo.data(),
                 normalSums.data(), normals.data(), 0.5f, 0.4f, slots.data(), 2, width, height);
    const double expected = 1.0 + (1.0 - 1.0) * 0.4, expectedY = 2.0 + (1.0 - 2.0) * 0.4;
    EXPECT_NEAR(expected, out[pixel].x, 1e-6);
    // The blend gives 1.6, the plain mean over all five subframes: (6 + 2) / 5.
    EXPECT_NEAR(expectedY, out[pixel].y, 1e-6);
    // 0.75 is the unchanged sum 1.5 times this call's factor 0.5; the sum's own w of 3 plays no
    // part.
    EXPECT_NEAR(0.5 + (0.75 - 0.5) * 0.4, albedo[pixel].x, 1e-6);
    EXPECT_NEAR(0.6, normals[pixel].y, 1e-6) << "the same normal blends into itself";
}

// The launches of the passes over whole images: a run of elements per thread covers every
// element once, for counts around the run's length.
TEST(ElementRunsTest, EveryElementOnceWhateverTheCount) {
    // With runs of 64, these counts give a short run, a full one and one element spilling into the
    // next, then the same edge for 256 threads.
    for (const uint32_t count : {1u, 63u, 64u, 65u, 64u * 256u, 64u * 256u + 1u}) {
        std::vector<uint2> slots(count);
        // No sum is negative, so a remaining -1 marks an element that was skipped, even at index
        // 0.
        std::vector<float4> sums(count), estimates(count, float4{-1, -1, -1, -1}), out(count, float4{-1, -1, -1, -1});
        for (uint32_t i = 0; i < count; ++i) {
            // The image is one row of `count` pixels, so the row flip has no effect and slot i
            // lands on pixel i.
            slots[i] = {i, 0};
            sums[i] = {float(i), 0, 0, 0};
        }
        // Null albedo and normal buffers switch those outputs off. The casts give the null
        // pointers the types the kernel's parameters have.
        runOverCount(&_gatherResults0, count, static_cast<const float4*>(sums.data()), estimates.data(), out.data(),
                     static_cast<const float4*>(nullptr), static_cast<float4*>(nullptr),
                     static_cast<const float4*>(nullptr), static_cast<float4*>(nullptr), 1.0f,
                     static_cast<const uint2*>(slots.data()), int(count), int(count), 1);
        std::vector<float4> converted(count, float4{-1, -1, -1, -1});
        runOverCount(&_readbackBgra32, count, static_cast<const float4*>(sums.data()), converted.data(), count);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(float(i), out[i].x) << "gathered slot " << i << " of " << count;
            ASSERT_EQ(float(i), estimates[i].x) << "estimate of slot " << i << " of " << count;
            // The index was stored in red, which this format puts in z.
            ASSERT_EQ(float(i), converted[i].z) << "converted pixel " << i << " of " << count;
        }
    }
}

}  // namespace
}  // namespace quillray
