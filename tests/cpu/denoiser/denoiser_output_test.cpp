// What the denoiser writes: the blend with its input, the copied alpha, tiles that match the
// whole image, other pixel formats and strides, and inputs a renderer should not have produced.
#include "denoiser_support.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <xmmintrin.h>

namespace qr7test {
namespace {

// Every run, image and layout here uses this size. The tile test also relies on it, since a 64 x
// 48 tile at (96, 72) leaves 96 pixels free to the left and right and 72 above and below.
constexpr unsigned kWidth = 256;
constexpr unsigned kHeight = 192;

// Built on the first call and then shared by the tests, so a test that needs other guides alters a
// copy.
const SyntheticScene& scene() {
    static const SyntheticScene scene = makeScene(kWidth, kHeight);
    return scene;
}

// The fixed seed makes each run see the same noise at 8 samples per pixel. Alpha is 1 in every
// pixel.
const std::vector<float4>& noisy() {
    static const std::vector<float4> image = renderNoisy(scene(), 8, 11);
    return image;
}

// Compares exactly and leaves alpha out. A NaN is unequal even to itself, so a NaN that reaches a
// result counts as a difference.
bool sameColour(const float4& a, const float4& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Walks the length of `a`, so `b` must have at least as many pixels.
size_t differingColours(const std::vector<float4>& a, const std::vector<float4>& b) {
    size_t count = 0;
    for (size_t p = 0; p < a.size(); ++p)
        count += !sameColour(a[p], b[p]);
    return count;
}

TEST(DenoiserOutput, BlendFactorMixesTheDenoisedImageWithTheInput) {
    const Context context;
    const DenoiserRun run(context, {true, true}, kWidth, kHeight);
    const std::vector<float4> denoised = run.denoise(noisy(), scene(), 0.0f);
    const std::vector<float4> input = run.denoise(noisy(), scene(), 1.0f);
    const std::vector<float4> half = run.denoise(noisy(), scene(), 0.5f);
    // Rules out a denoiser that merely copies its input: of 49152 pixels, more than 44236 must
    // have changed.
    EXPECT_GT(differingColours(denoised, noisy()), noisy().size() * 9 / 10);
    // Compares bytes, so at a blend factor of 1 the alpha has to come back unchanged as well as
    // the colour.
    EXPECT_EQ(std::memcmp(input.data(), noisy().data(), input.size() * sizeof(float4)), 0);
    size_t wrong = 0;
    for (size_t p = 0; p < half.size(); ++p) {
        const float4& d = denoised[p];
        const float4& x = noisy()[p];
        // The equality is exact, so the library's blend has to round as this weighted sum does;
        // there is no tolerance for another order of operations.
        wrong += !sameColour(half[p], {0.5f * d.x + 0.5f * x.x, 0.5f * d.y + 0.5f * x.y, 0.5f * d.z + 0.5f * x.z, 0});
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(DenoiserOutput, AlphaIsCopiedAndDoesNotSteerTheColour) {
    std::vector<float4> withAlpha = noisy();
    // The alphas run from 0 to 1 in steps of 0.01 and start again after 101 pixels. As 101 does
    // not divide the width of 256, the pattern shifts from row to row and neighbours differ in
    // both directions.
    for (size_t p = 0; p < withAlpha.size(); ++p)
        withAlpha[p].w = float(p % 101) / 100.0f;
    const Context context;
    const DenoiserRun run(context, {true, true}, kWidth, kHeight);
    const std::vector<float4> plain = run.denoise(noisy(), scene());
    const std::vector<float4> result = run.denoise(withAlpha, scene());
    EXPECT_EQ(differingColours(result, plain), 0u);
    size_t wrongAlpha = 0;
    for (size_t p = 0; p < result.size(); ++p)
        wrongAlpha += result[p].w != withAlpha[p].w;
    EXPECT_EQ(wrongAlpha, 0u);
}

// A tile with the reported overlap on every side gives exactly the whole image's pixels.
TEST(DenoiserOutput, TileWithTheReportedOverlapMatchesTheWholeImage) {
    const Context context;
    const std::vector<float4> whole = DenoiserRun(context, {true, true}, kWidth, kHeight).denoise(noisy(), scene());

    constexpr unsigned tileX = 96, tileY = 72, tileWidth = 64, tileHeight = 48;
    OptixDenoiserSizes sizes{};
    {
        // Created for the tile's size only to learn the overlap and scratch sizes; the copy in
        // `sizes` outlives it.
        const DenoiserRun probe(context, {true, true}, tileWidth, tileHeight);
        sizes = probe.sizes();
    }
    const unsigned overlap = sizes.overlapWindowSizeInPixels;
    // These two bounds keep the window inside the image and the unsigned subtractions for x0 and
    // y0 from wrapping. Both allow an overlap of at most 72, which also fits the 96 pixels at
    // either side.
    ASSERT_LE(overlap, tileY);
    ASSERT_LE(tileY + tileHeight + overlap, kHeight);
    const unsigned inputWidth = tileWidth + 2 * overlap, inputHeight = tileHeight + 2 * overlap;
    const DenoiserRun run(context, {true, true}, inputWidth, inputHeight);
    // `run` is set up for the tile plus its borders, so its plain scratch size must fit into what
    // the probe reported for a tile with overlap.
    EXPECT_LE(run.sizes().withoutOverlapScratchSizeInBytes, sizes.withOverlapScratchSizeInBytes);

    const DeviceImage input(kWidth, kHeight, noisy()), albedo(kWidth, kHeight, scene().albedo),
        normal(kWidth, kHeight, scene().normal), output(tileWidth, tileHeight);
    const unsigned x0 = tileX - overlap, y0 = tileY - overlap;
    OptixDenoiserGuideLayer guides{};
    guides.albedo = albedo.window(x0, y0, inputWidth, inputHeight);
    guides.normal = normal.window(x0, y0, inputWidth, inputHeight);
    // The offsets say where the output's first pixel lies in the input window: `overlap` pixels in
    // from the left and top, which is (96, 72) of the whole image.
    ASSERT_EQ(run.invoke(input.window(x0, y0, inputWidth, inputHeight), output.image(), guides, 0.0f, overlap, overlap),
              OPTIX_SUCCESS);
    const std::vector<float4> tile = output.download();
    size_t wrong = 0;
    for (unsigned y = 0; y < tileHeight; ++y)
        for (unsigned x = 0; x < tileWidth; ++x)
            wrong += !sameColour(tile[y * tileWidth + x], whole[(tileY + y) * kWidth + tileX + x]);
    EXPECT_EQ(wrong, 0u);
}

// Floats of an image with `channels` of every pixel's four and `stride` floats per pixel.
std::vector<float> repack(const std::vector<float4>& image, unsigned channels, unsigned stride) {
    // The -1 marks floats that no channel fills, so a later write to the padding shows. With 4
    // channels and a stride of 6, floats 4 and 5 of each pixel keep it.
    std::vector<float> floats(image.size() * stride, -1.0f);
    for (size_t p = 0; p < image.size(); ++p)
        std::memcpy(&floats[p * stride], &image[p], channels * sizeof(float));
    return floats;
}

struct Layout {
    const char* what;
    OptixPixelFormat format;
    unsigned stride;  // floats per pixel
};

// The strides are in bytes: 6 floats per pixel give 24 bytes per pixel and 6144 per row. The
// result only points into the buffer, which must outlive it.
OptixImage2D imageOf(const DeviceBuffer& buffer, const Layout& layout) {
    return {buffer.address(), kWidth, kHeight, unsigned(kWidth * layout.stride * sizeof(float)),
            unsigned(layout.stride * sizeof(float)), layout.format};
}

TEST(DenoiserOutput, Float3AndPaddedPixelsGiveTheSameColours) {
    const Layout layouts[] = {
        {"float4", OPTIX_PIXEL_FORMAT_FLOAT4, 4},
        {"float3", OPTIX_PIXEL_FORMAT_FLOAT3, 3},
        {"float3 in 16 bytes", OPTIX_PIXEL_FORMAT_FLOAT3, 4},
        {"float4 in 24 bytes", OPTIX_PIXEL_FORMAT_FLOAT4, 6},
    };
    const Context context;
    const DenoiserRun run(context, {true, true}, kWidth, kHeight);
    const std::vector<float4> reference = run.denoise(noisy(), scene());
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const unsigned channels = layout.format == OPTIX_PIXEL_FORMAT_FLOAT4 ? 4 : 3;
        // The output starts with zero channels and -1 padding, so its old contents cannot pass for
        // a result.
        const DeviceBuffer input(repack(noisy(), channels, layout.stride)),
            albedo(repack(scene().albedo, channels, layout.stride)),
            normal(repack(scene().normal, channels, layout.stride)),
            output(repack(std::vector<float4>(noisy().size()), channels, layout.stride));
        OptixDenoiserGuideLayer guides{};
        guides.albedo = imageOf(albedo, layout);
        guides.normal = imageOf(normal, layout);
        ASSERT_EQ(run.invoke(imageOf(input, layout), imageOf(output, layout), guides), OPTIX_SUCCESS);
        std::vector<float> result(noisy().size() * layout.stride);
        ASSERT_EQ(cudaMemcpy(result.data(), reinterpret_cast<const void*>(output.address()),
                             result.size() * sizeof(float), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        size_t wrong = 0;
        for (size_t p = 0; p < reference.size(); ++p) {
            const float* pixel = &result[p * layout.stride];
            wrong += !sameColour(reference[p], {pixel[0], pixel[1], pixel[2], 0});
            if (channels == 4)
                wrong += pixel[3] != noisy()[p].w;
            if (layout.stride > channels)
                wrong += pixel[channels] != -1.0f;  // padding is left alone
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(DenoiserOutput, NonFiniteValuesReadAsZero) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), infinity = std::numeric_limits<float>::infinity();
    // The first and last pixels test the image's corners, while 1000 (column 232, row 3) and 20000
    // (column 32, row 78) have neighbours on all sides.
    const size_t damaged[] = {0, 1000, 20000, noisy().size() - 1};
    std::vector<float4> withNonFinite = noisy(), withZeros = noisy();
    SyntheticScene guidesWithNonFinite = scene(), guidesWithZeros = scene();
    for (const size_t p : damaged) {
        withNonFinite[p] = {nan, infinity, -infinity, 1.0f};
        withZeros[p] = {0.0f, 0.0f, 0.0f, 1.0f};
        guidesWithNonFinite.albedo[p] = {nan, nan, infinity, 1.0f};
        guidesWithZeros.albedo[p] = {0.0f, 0.0f, 0.0f, 1.0f};
        guidesWithNonFinite.normal[p] = {nan, nan, nan, 0.0f};
        guidesWithZeros.normal[p] = {0.0f, 0.0f, 0.0f, 0.0f};
    }
    const Context context;
    const DenoiserRun run(context, {true, true}, kWidth, kHeight);
    const std::vector<float4> result = run.denoise(withNonFinite, guidesWithNonFinite);
    // Background normals are NaN in both scenes already, so only the damaged pixels differ between
    // the two runs.
    EXPECT_EQ(differingColours(result, run.denoise(withZeros, guidesWithZeros)), 0u);
}

TEST(DenoiserOutput, RunsUnderTheDeviceFloatingPointSettings) {
    // Denormal inputs are zero to a filter that runs with denormals flushed.
    const std::vector<float4> tiny(noisy().size(), float4{1e-39f, 1e-39f, 1e-39f, 1.0f});
    const Context context;
    const DenoiserRun run(context, {false, false}, kWidth, kHeight);
    constexpr unsigned statusFlags = 0x3F, denormalsAreZero = 0x40;
    // Both denormal modes are switched off for the caller, so that a library that left its own
    // settings behind would be noticed below. It also means that the final comparison does not
    // take a leftover 1e-39 for zero.
    const unsigned callerControl = _mm_getcsr() & ~(statusFlags | denormalsAreZero | _MM_FLUSH_ZERO_ON);
    _mm_setcsr(callerControl);
    const std::vector<float4> result = run.denoise(tiny, scene());
    // The status flags are masked out because they are sticky and ordinary arithmetic may set
    // them.
    EXPECT_EQ(_mm_getcsr() & ~statusFlags, callerControl) << "the caller's settings are its own";
    EXPECT_EQ(differingColours(result, std::vector<float4>(tiny.size(), float4{})), 0u);
}

}  // namespace
}  // namespace qr7test
