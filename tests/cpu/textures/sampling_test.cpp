// tex2D against values worked out by hand: every format in both read modes, every address mode
// (texel centres and edges, negative and far-away coordinates, NaN and infinities), both
// filters, the border colour, unnormalized coordinates and 1-D arrays.
#include "texture_fixture.h"

#include <qr7cpu/kernel.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qr7cpu {
namespace {

using test::Sampling;
using test::TestTexture;
using test::channelDesc;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Channel values stored as the format's channel type.
std::vector<unsigned char> packTexels(int bits, const std::vector<float>& values) {
    // One entry per channel, not per texel: four 16-bit values take 8 bytes. Widths other than 8,
    // 16 and 32 would leave the bytes zero.
    std::vector<unsigned char> bytes(values.size() * size_t(bits / 8));
    for (size_t i = 0; i < values.size(); ++i) {
        if (bits == 8) bytes[i] = static_cast<unsigned char>(values[i]);
        if (bits == 16) {
            const uint16_t value = static_cast<uint16_t>(values[i]);
            // Copied bytewise because the vector holds unsigned char, and a uint16_t must not be
            // written through a cast pointer into it. The values up to 65535 are exact in a float,
            // so the conversion loses nothing.
            std::memcpy(&bytes[2 * i], &value, 2);
        }
        if (bits == 32) std::memcpy(&bytes[4 * i], &values[i], 4);
    }
    return bytes;
}

// Compares within a few units in the last place, since a normalized 51 / 255 need not round to the
// same float as the literal 0.2f.
void expectTexel(const float4& actual, const float4& expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
    EXPECT_FLOAT_EQ(actual.w, expected.w);
}

// Formats and read modes: a 2×1 texture, point-sampled at the centre of each texel.
struct FormatCase {
    std::string name;
    int bits;
    int channels;
    cudaTextureReadMode read;
    std::vector<float> texels;  // both texels' channels
    float4 first;
    float4 second;
};

class Formats : public testing::TestWithParam<FormatCase> {};

// Two texels across put the centres at u = 0.25 and 0.75. Point sampling there returns a texel
// unblended, so a wrong result points to the channel layout or the conversion.
TEST_P(Formats, ReadEveryChannelAsStoredOrNormalized) {
    test::useDevices("1");
    const FormatCase& c = GetParam();
    const std::vector<unsigned char> texels = packTexels(c.bits, c.texels);
    Sampling sampling;
    sampling.read = c.read;
    const TestTexture texture(channelDesc(c.bits, c.channels), 2, 1, texels.data(), sampling);
    expectTexel(texture.fetch(0.25f), c.first);
    expectTexel(texture.fetch(0.75f), c.second);
}

constexpr cudaTextureReadMode normalized = cudaReadModeNormalizedFloat;
constexpr cudaTextureReadMode element = cudaReadModeElementType;

// Texels are listed one after the other: for RG8, {0, 102, 255, 51} is texel 0 = (0, 102) and
// texel 1 = (255, 51). Normalized reads divide by the channel's maximum, so 51 / 255 and 13107 /
// 65535 both give 0.2. Channels the format lacks read as 0, the fourth included. 32-bit floats
// come back unchanged in either read mode.
INSTANTIATE_TEST_SUITE_P(
    AllNine, Formats,
    testing::Values(
        FormatCase{"R8Normalized", 8, 1, normalized, {51, 255}, {0.2f, 0, 0, 0}, {1, 0, 0, 0}},
        FormatCase{"R8Element", 8, 1, element, {51, 255}, {51, 0, 0, 0}, {255, 0, 0, 0}},
        FormatCase{"RG8Normalized", 8, 2, normalized, {0, 102, 255, 51}, {0, 0.4f, 0, 0}, {1, 0.2f, 0, 0}},
        FormatCase{"RG8Element", 8, 2, element, {0, 102, 255, 51}, {0, 102, 0, 0}, {255, 51, 0, 0}},
        FormatCase{"RGBA8Normalized", 8, 4, normalized, {51, 102, 153, 204, 255, 0, 255, 0},
                   {0.2f, 0.4f, 0.6f, 0.8f}, {1, 0, 1, 0}},
        FormatCase{"RGBA8Element", 8, 4, element, {51, 102, 153, 204, 255, 0, 255, 0}, {51, 102, 153, 204},
                   {255, 0, 255, 0}},
        FormatCase{"R16Normalized", 16, 1, normalized, {13107, 65535}, {0.2f, 0, 0, 0}, {1, 0, 0, 0}},
        FormatCase{"R16Element", 16, 1, element, {13107, 65535}, {13107, 0, 0, 0}, {65535, 0, 0, 0}},
        FormatCase{"RG16Normalized", 16, 2, normalized, {26214, 0, 65535, 39321}, {0.4f, 0, 0, 0},
                   {1, 0.6f, 0, 0}},
        FormatCase{"RG16Element", 16, 2, element, {26214, 0, 65535, 39321}, {26214, 0, 0, 0}, {65535, 39321, 0, 0}},
        FormatCase{"RGBA16Normalized", 16, 4, normalized, {13107, 26214, 39321, 52428, 0, 65535, 0, 65535},
                   {0.2f, 0.4f, 0.6f, 0.8f}, {0, 1, 0, 1}},
        FormatCase{"RGBA16Element", 16, 4, element, {13107, 26214, 39321, 52428, 0, 65535, 0, 65535},
                   {13107, 26214, 39321, 52428}, {0, 65535, 0, 65535}},
        FormatCase{"R32F", 32, 1, element, {-1.5f, 3.25f}, {-1.5f, 0, 0, 0}, {3.25f, 0, 0, 0}},
        FormatCase{"R32FNormalizedReadKeepsFloats", 32, 1, normalized, {-1.5f, 3.25f}, {-1.5f, 0, 0, 0},
                   {3.25f, 0, 0, 0}},
        FormatCase{"RG32F", 32, 2, element, {0.125f, -2, 1e6f, 7}, {0.125f, -2, 0, 0}, {1e6f, 7, 0, 0}},
        FormatCase{"RGBA32F", 32, 4, element, {1, 2, 3, 4, -5, 6.5f, -7, 8}, {1, 2, 3, 4}, {-5, 6.5f, -7, 8}}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Address modes with point filtering. Texel x of a 4×1 R8 texture holds x, read as the element
// type, so a fetch returns the index it read; -1 stands for the border colour.
struct AddressCase {
    std::string name;
    cudaTextureAddressMode mode;
    float u;
    int texel;
};

class AddressModes : public testing::TestWithParam<AddressCase> {};

// Lies outside the texel values 0 to 3 and is no whole number, so a border read cannot be mistaken
// for a texel.
constexpr float borderRed = 9.5f;

// The index before addressing is floor(4u), and the mode then maps it into 0 to 3. The exact
// comparison is possible because point sampling of element values does no arithmetic on them.
TEST_P(AddressModes, MapTexelIndicesOutsideTheTexture) {
    test::useDevices("1");
    const AddressCase& c = GetParam();
    const unsigned char texels[] = {0, 1, 2, 3};
    Sampling sampling;
    sampling.addressX = sampling.addressY = c.mode;
    sampling.border[0] = borderRed;
    sampling.border[1] = 7;  // the format has no green channel: reads as 0
    const TestTexture texture(channelDesc(8, 1), 4, 1, texels, sampling);
    const float expected = c.texel < 0 ? borderRed : float(c.texel);
    EXPECT_EQ(texture.fetch(c.u), (float4{expected, 0, 0, 0})) << "u = " << c.u;
}

constexpr cudaTextureAddressMode wrap = cudaAddressModeWrap;
constexpr cudaTextureAddressMode clamp = cudaAddressModeClamp;
constexpr cudaTextureAddressMode mirror = cudaAddressModeMirror;
constexpr cudaTextureAddressMode border = cudaAddressModeBorder;

// Wrap takes the index modulo 4 with a result that is never negative: u = -1.125 gives floor(-4.5)
// = -5 and so 3, where truncating would give -4 and so 0. Mirror repeats every 8 indices and shows
// the edge texel twice: -1 maps to 0, 4 to 3, and 1.25 gives 5, which maps to 7 − 5 = 2. Border
// keeps only indices 0 to 3, so u = 1.0, index 4, is already outside. NaN reads texel 0 in every
// mode, border included.
INSTANTIATE_TEST_SUITE_P(
    PointFilter, AddressModes,
    testing::Values(
        AddressCase{"LeftEdge", wrap, 0.0f, 0}, AddressCase{"FirstCentre", wrap, 0.125f, 0},
        AddressCase{"EdgeBetweenTexels", wrap, 0.25f, 1}, AddressCase{"JustBelowOne", wrap, 0.9999f, 3},
        AddressCase{"WrapOne", wrap, 1.0f, 0}, AddressCase{"WrapAboveOne", wrap, 1.25f, 1},
        AddressCase{"WrapNegative", wrap, -0.25f, 3}, AddressCase{"WrapMinusOne", wrap, -1.0f, 0},
        AddressCase{"WrapNegativeHalfTexel", wrap, -1.125f, 3}, AddressCase{"WrapFar", wrap, 1000.3f, 1},
        AddressCase{"WrapFarNegative", wrap, -1000.3f, 2}, AddressCase{"WrapHuge", wrap, 1e30f, 0},
        AddressCase{"WrapNaN", wrap, nan, 0},
        AddressCase{"ClampNegative", clamp, -0.25f, 0}, AddressCase{"ClampOne", clamp, 1.0f, 3},
        AddressCase{"ClampInside", clamp, 0.5f, 2}, AddressCase{"ClampHuge", clamp, 1e30f, 3},
        AddressCase{"ClampHugeNegative", clamp, -1e30f, 0}, AddressCase{"ClampInfinity", clamp, inf, 3},
        AddressCase{"ClampNegativeInfinity", clamp, -inf, 0}, AddressCase{"ClampNaN", clamp, nan, 0},
        AddressCase{"MirrorFirstLeft", mirror, -0.25f, 0}, AddressCase{"MirrorSecondLeft", mirror, -0.5f, 1},
        AddressCase{"MirrorFourthLeft", mirror, -1.0f, 3}, AddressCase{"MirrorFifthLeft", mirror, -1.25f, 3},
        AddressCase{"MirrorFirstRight", mirror, 1.0f, 3}, AddressCase{"MirrorSecondRight", mirror, 1.25f, 2},
        AddressCase{"MirrorFourthRight", mirror, 1.75f, 0}, AddressCase{"MirrorSecondPeriod", mirror, 2.0f, 0},
        AddressCase{"MirrorSecondPeriodNext", mirror, 2.25f, 1}, AddressCase{"MirrorNaN", mirror, nan, 0},
        AddressCase{"BorderInside", border, 0.9999f, 3}, AddressCase{"BorderLeft", border, -0.25f, -1},
        AddressCase{"BorderOne", border, 1.0f, -1}, AddressCase{"BorderHugeNegative", border, -1e30f, -1},
        AddressCase{"BorderInfinity", border, inf, -1}, AddressCase{"BorderNaN", border, nan, 0}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

// A 4×4 R8 texture whose texel (x, y) holds 4y + x.
std::vector<unsigned char> indexTexels() {
    std::vector<unsigned char> texels(16);
    for (unsigned char i = 0; i < 16; ++i) texels[i] = i;
    return texels;
}

// Each texture has a different mode on each axis, so swapping the two would show: with them
// exchanged, the first fetch would read texel (0, 2), which is 8, instead of (3, 3), which is 15.
TEST(AddressModes, ApplyPerAxis) {
    test::useDevices("1");
    const std::vector<unsigned char> texels = indexTexels();
    Sampling wrapClamp;
    wrapClamp.addressX = wrap;
    wrapClamp.addressY = clamp;
    const TestTexture first(channelDesc(8, 1), 4, 4, texels.data(), wrapClamp);
    // The coordinates scale by 4: -0.125 gives -0.5 and floors to -1, and 1.5 gives 6. Texel (3,
    // 3) holds 4 · 3 + 3 = 15.
    EXPECT_EQ(first.fetch(-0.125f, 1.5f).x, 15.0f) << "x -1 wraps to 3, y 6 clamps to 3";
    EXPECT_EQ(first.fetch(1.375f, -0.5f).x, 1.0f) << "x 5 wraps to 1, y -2 clamps to 0";

    Sampling mirrorBorder;
    mirrorBorder.addressX = mirror;
    mirrorBorder.addressY = border;
    mirrorBorder.border[0] = borderRed;
    const TestTexture second(channelDesc(8, 1), 4, 4, texels.data(), mirrorBorder);
    // Here v = 0.625 gives 2.5 and so row 2, which is inside, and texel (0, 2) holds 8. In the
    // next fetch the column is inside and only the row is not, which is enough for the border
    // colour.
    EXPECT_EQ(second.fetch(-0.125f, 0.625f).x, 8.0f) << "x -1 mirrors to 0, y 2";
    EXPECT_EQ(second.fetch(0.375f, 1.0f).x, borderRed) << "y 4 is outside: the border colour";
}

// Linear filtering of a 2×2 R32F texture holding 0 1 / 2 3.
struct LinearCase {
    std::string name;
    cudaTextureAddressMode mode;
    float u, v;
    float expected;
};

class LinearFilter : public testing::TestWithParam<LinearCase> {};

// Larger than every texel, so the result tells how much weight the border taps had.
constexpr float borderValue = 10.0f;

// Texel centres lie at half-integers, so the sample position is 2u − 0.5 along each axis. Its
// floor picks the lower of the two taps and its fraction is the weight of the upper one. For u =
// 0.375 that is 0.25, which blends 0.75 · 0 + 0.25 · 1 = 0.25.
TEST_P(LinearFilter, BlendsTheFourTexelsAroundTheSample) {
    test::useDevices("1");
    const LinearCase& c = GetParam();
    const float texels[] = {0, 1, 2, 3};
    Sampling sampling;
    sampling.addressX = sampling.addressY = c.mode;
    sampling.filter = cudaFilterModeLinear;
    sampling.border[0] = borderValue;
    const TestTexture texture(channelDesc(32, 1), 2, 2, texels, sampling);
    EXPECT_FLOAT_EQ(texture.fetch(c.u, c.v).x, c.expected) << "(" << c.u << ", " << c.v << ")";
}

// At (0, 0) the position is -0.5 on both axes, so taps -1 and 0 weigh a quarter per pair. Wrap
// averages all four texels to 1.5, mirror and clamp read texel 0 four times, and border gives (3 ·
// 10 + 0) / 4 = 7.5. The coordinate 3e38 doubled exceeds the largest float, yet must still clamp
// to column 1 and row 0, which hold 1. A NaN u acts as 0 and reads column 0, while v = 0.75 is the
// centre of row 1: 2.
INSTANTIATE_TEST_SUITE_P(
    TwoByTwo, LinearFilter,
    testing::Values(LinearCase{"FirstTexelCentre", clamp, 0.25f, 0.25f, 0},
                    LinearCase{"LastTexelCentre", clamp, 0.75f, 0.75f, 3},
                    LinearCase{"Middle", clamp, 0.5f, 0.5f, 1.5f},
                    LinearCase{"QuarterAlongX", clamp, 0.375f, 0.25f, 0.25f},
                    LinearCase{"HalfAlongY", clamp, 0.25f, 0.5f, 1.0f},
                    LinearCase{"ClampCorner", clamp, 0, 0, 0},
                    LinearCase{"ClampFarCorner", clamp, 1, 1, 3},
                    LinearCase{"WrapCornerBlendsOppositeEdges", wrap, 0, 0, 1.5f},
                    LinearCase{"MirrorCornerRepeatsTheEdgeTexel", mirror, 0, 0, 0},
                    LinearCase{"BorderCornerHasThreeBorderTaps", border, 0, 0, 7.5f},
                    LinearCase{"BorderEdgeHasTwoBorderTaps", border, 0.25f, 0, 5.0f},
                    LinearCase{"HugeCoordinateClampsWithoutOverflow", clamp, 3e38f, -3e38f, 1.0f},
                    LinearCase{"NaNReadsAsCoordinateZero", clamp, nan, 0.75f, 2.0f}),
    [](const testing::TestParamInfo<LinearCase>& info) { return info.param.name; });

TEST(LinearFilter, WeightsAreExactFloats) {
    test::useDevices("1");
    const float texels[] = {0, 1};
    Sampling sampling;
    sampling.addressX = sampling.addressY = clamp;
    sampling.filter = cudaFilterModeLinear;
    const TestTexture texture(channelDesc(32, 1), 2, 1, texels, sampling);
    const float weight = texture.fetch(0.4f).x;  // x = 0.8 − 0.5
    EXPECT_EQ(weight, 0.3f);
    EXPECT_NE(weight, 77.0f / 256.0f) << "no 8-bit fixed-point weights";
}

// Halfway between the texels, green is 0.5 · 51 / 255 = 0.1. The 16-bit fetch lies at 0.75 − 0.5 =
// 0.25, so its green is 0.25 · 13107 / 65535 = 0.05. The fourth channels differ between the two
// textures to show that it is blended like the others.
TEST(LinearFilter, NormalizesIntegerTexelsAfterBlending) {
    test::useDevices("1");
    const unsigned char rgba8[] = {0, 0, 0, 0, 255, 51, 102, 255};
    Sampling sampling;
    sampling.addressX = sampling.addressY = clamp;
    sampling.filter = cudaFilterModeLinear;
    sampling.read = cudaReadModeNormalizedFloat;
    const TestTexture bytes(channelDesc(8, 4), 2, 1, rgba8, sampling);
    expectTexel(bytes.fetch(0.5f), {0.5f, 0.1f, 0.2f, 0.5f});

    const uint16_t rgba16[] = {0, 0, 0, 0, 65535, 13107, 26214, 0};
    const TestTexture shorts(channelDesc(16, 4), 2, 1, rgba16, sampling);
    expectTexel(shorts.fetch(0.375f), {0.25f, 0.05f, 0.1f, 0});
}

// The texels are all zero, so whatever a fetch returns comes from the border colour.
TEST(BorderColor, IsReturnedInTheFormatsChannelsForEachTap) {
    test::useDevices("1");
    const unsigned char rgba8[8] = {};
    Sampling sampling;
    sampling.addressX = sampling.addressY = border;
    sampling.read = cudaReadModeNormalizedFloat;
    const float color[4] = {1, 0.5f, 0, 0.25f};
    std::copy(color, color + 4, sampling.border);
    const TestTexture point(channelDesc(8, 4), 2, 1, rgba8, sampling);
    EXPECT_EQ(point.fetch(-0.5f), (float4{1, 0.5f, 0, 0.25f})) << "the border colour as given, not / 255";

    sampling.filter = cudaFilterModeLinear;
    const TestTexture linear(channelDesc(8, 4), 2, 1, rgba8, sampling);
    // The position is -0.5: one tap is border and one is texel 0, each with weight one half, which
    // halves the colour. The row needs no border, since v = 0.5 is the centre of the only one.
    expectTexel(linear.fetch(0.0f), {0.5f, 0.25f, 0, 0.125f});

    const unsigned char r8[2] = {};
    const TestTexture oneChannel(channelDesc(8, 1), 2, 1, r8, sampling);
    // At u = -1 both taps along x, -3 and -2, are border, so red keeps its full value. The other
    // three components of the colour are dropped because an R8 texture has no such channels.
    expectTexel(oneChannel.fetch(-1.0f), {1, 0, 0, 0});
}

TEST(Fetch, NarrowerResultTypesTakeTheFirstComponents) {
    test::useDevices("1");
    const float texels[] = {1, 2, 3, 4};
    const TestTexture texture(channelDesc(32, 4), 1, 1, texels, Sampling{});
    EXPECT_EQ(tex2D<float>(texture.object(), 0.5f, 0.5f), 1.0f);
    const float2 pair = tex2D<float2>(texture.object(), 0.5f, 0.5f);
    EXPECT_EQ(pair.x, 1.0f);
    EXPECT_EQ(pair.y, 2.0f);
}

// The address modes stay at Sampling's default, wrap, so the edge reads show that it is not
// applied: wrapping would turn 5.0 into texel 1 and -1.0 into texel 3.
TEST(Fetch, UnnormalizedCoordinatesCountTexelsAndClampInsteadOfWrapping) {
    test::useDevices("1");
    const float texels[] = {0, 1, 2, 3};
    Sampling sampling;
    sampling.normalizedCoords = false;
    const TestTexture point(channelDesc(32, 1), 4, 1, texels, sampling);
    EXPECT_EQ(point.fetch(2.5f).x, 2.0f);
    EXPECT_EQ(point.fetch(5.0f).x, 3.0f);
    EXPECT_EQ(point.fetch(-1.0f).x, 0.0f);

    sampling.filter = cudaFilterModeLinear;
    const TestTexture linear(channelDesc(32, 1), 4, 1, texels, sampling);
    EXPECT_EQ(linear.fetch(1.5f).x, 1.0f) << "the centre of texel 1";
    // Between the centres at 1.5 and 2.5, so texels 1 and 2 are averaged.
    EXPECT_EQ(linear.fetch(2.0f).x, 1.5f);
}

// Height 0 asks for a 1-D array. u = 0.6 gives 2.4 and so texel 2, which holds 3, and v has no
// influence even far outside 0 to 1.
TEST(Fetch, OneDimensionalArraysHaveOneRow) {
    test::useDevices("1");
    const float texels[] = {1, 2, 3, 4};
    const TestTexture texture(channelDesc(32, 1), 4, 0, texels, Sampling{});
    EXPECT_EQ(texture.fetch(0.6f, 0.3f).x, 3.0f);
    EXPECT_EQ(texture.fetch(0.6f, 7.9f).x, 3.0f);
}

// The texture is created over zeros and never recreated, so later fetches see new values only if
// the object reads the array's own texels and not a copy taken at creation.
TEST(Fetch, SeesTexelsUpdatedInPlace) {
    test::useDevices("1");
    const unsigned char before[] = {0, 0, 0, 0, 0, 0, 0, 0};
    const TestTexture texture(channelDesc(8, 1), 4, 2, before, Sampling{});
    const cudaTextureObject_t object = texture.object();

    const unsigned char after[] = {10, 20, 30, 40, 50, 60, 70, 80};
    ASSERT_EQ(cudaMemcpy2DToArrayAsync(texture.array(), 0, 0, after, 4, 4, 2, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(texture.object(), object);
    // u = 0.375 is column 1 and v = 0.75 is row 1 of two, the sixth byte of the source: 60.
    EXPECT_EQ(texture.fetch(0.375f, 0.75f).x, 60.0f);

    // One texel, (2, 1), from a source whose rows are 3 bytes apart.
    const unsigned char patch[] = {99, 0, 0};
    // An R8 texel is one byte, so the offset 2 and the width 1 select a single texel. The pitch of
    // 3 only describes the source, and the two reads after the next check that it did not spread
    // the write.
    ASSERT_EQ(cudaMemcpy2DToArrayAsync(texture.array(), 2, 1, patch, 3, 1, 1, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(texture.fetch(0.625f, 0.75f).x, 99.0f);
    EXPECT_EQ(texture.fetch(0.875f, 0.75f).x, 80.0f) << "its neighbour is unchanged";
    EXPECT_EQ(texture.fetch(0.625f, 0.25f).x, 30.0f) << "and so is the row above";
}

// Kernels sample on the worker threads, with no lock or call on the way.
struct SampleGrid {
    cudaTextureObject_t texture;
    float* out;
    unsigned width;
};

// With one thread per block, the block index is the texel index. Each block writes an element of
// its own, so the workers need no synchronization.
void sampleTexelCentres(SampleGrid grid) {
    const unsigned x = blockIdx.x, y = blockIdx.y;
    const float u = (float(x) + 0.5f) / float(grid.width), v = (float(y) + 0.5f) / float(grid.width);
    grid.out[y * grid.width + x] = tex2D<float>(grid.texture, u, v);
}

// Every texel holds a different value, and 4095, the largest, is exact in a float. The vectors can
// therefore be compared for equality, and a swapped axis or a skipped block would show.
TEST(Fetch, RunsOnTheWorkerThreadsOfALaunch) {
    test::useDevices("1");
    constexpr unsigned width = 64;
    std::vector<float> texels(width * width);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = float(i);
    const TestTexture texture(channelDesc(32, 1), width, width, texels.data(), Sampling{});
    // -1 is no texel value, so an element that no block wrote makes the comparison fail.
    std::vector<float> out(texels.size(), -1.0f);
    ASSERT_EQ(launchKernel(sampleTexelCentres, dim3(width, width), dim3(1), nullptr,
                           SampleGrid{texture.object(), out.data(), width}),
              cudaSuccess);
    // Compared before cudaDeviceSynchronize: the test relies on a launch on the null stream having
    // finished when launchKernel returns. The synchronize afterwards checks that sampling left no
    // pending error.
    EXPECT_EQ(out, texels);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

}  // namespace
}  // namespace qr7cpu
