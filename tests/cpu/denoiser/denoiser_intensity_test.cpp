// optixDenoiserComputeIntensity: the factor that brings the log-average luminance to 0.18.
#include "denoiser_support.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qr7test {
namespace {

// Checks the intensity factor, 0.18 divided by the geometric mean of the pixels' luminance, along
// with the refusals of the call and the scratch it needs. The value test fills an image from two
// alternating pixels, lets the denoiser write the factor to device memory, and copies it back to
// compare. The argument test makes several bad calls on one context and reads the joint log at the
// end. The last test only compares the sizes that the denoiser reports.
constexpr unsigned kWidth = 40;
constexpr unsigned kHeight = 30;

// The luminance weights sum to 1, so a pixel with three equal channels has that value as its
// luminance.
float4 grey(float value) { return {value, value, value, 1.0f}; }

struct IntensityCase {
    const char* what;
    float4 even, odd;  // the pixels alternate
    float expected;
};

// For 0.18 and 0.72 the geometric mean is the root of 0.1296, which is 0.36, and 0.18 / 0.36 gives
// 0.5. Black and NaN pixels are left out of the mean, so 0.09 beside black gives 0.18 / 0.09 = 2.
// With only zero and negative pixels nothing is left to average, and the factor is 1. The last row
// has green alone: 0.18 / 0.7152 weighted by 0.7152 is 0.18 again.
TEST(DenoiserIntensity, BringsTheLogAverageLuminanceToMiddleGrey) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const IntensityCase cases[] = {
        {"middle grey", grey(0.18f), grey(0.18f), 1.0f},
        {"geometric mean 0.36", grey(0.18f), grey(0.72f), 0.5f},
        {"black pixels do not count", grey(0.09f), grey(0.0f), 2.0f},
        {"nor do non-finite ones", grey(0.18f), grey(nan), 1.0f},
        {"an image without light", grey(0.0f), grey(-1.0f), 1.0f},
        {"luminance weights", {0.0f, 0.18f / 0.7152f, 0.0f, 1.0f}, {0.0f, 0.18f / 0.7152f, 0.0f, 1.0f}, 1.0f},
    };
    const Context context;
    const DenoiserRun run(context, {}, kWidth, kHeight);
    for (const IntensityCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float4> pixels(kWidth * kHeight);
        // Of the 1200 pixels 600 get each value, so both weigh the same in the mean.
        for (size_t p = 0; p < pixels.size(); ++p)
            pixels[p] = p % 2 ? c.odd : c.even;
        const DeviceImage image(kWidth, kHeight, pixels);
        const DeviceBuffer intensity(sizeof(float));
        const OptixImage2D input = image.image();
        ASSERT_EQ(optix().optixDenoiserComputeIntensity(run.handle(), nullptr, &input, intensity.address(),
                                                        run.scratch(), run.sizes().computeIntensitySizeInBytes),
                  OPTIX_SUCCESS);
        float value = 0.0f;
        // The factor lies in device memory and has to be copied to the host before it can be
        // compared.
        ASSERT_EQ(cudaMemcpy(&value, reinterpret_cast<const void*>(intensity.address()), sizeof(value),
                             cudaMemcpyDeviceToHost),
                  cudaSuccess);
        // The tolerance scales with the expected factor: for 0.5 it is 0.000005.
        EXPECT_NEAR(value, c.expected, 1e-5f * c.expected);
    }
}

TEST(DenoiserIntensity, ChecksItsArguments) {
    const Context context;
    const DenoiserRun run(context, {}, kWidth, kHeight);
    const DeviceImage image(kWidth, kHeight, std::vector<float4>(kWidth * kHeight, grey(0.5f)));
    const DeviceBuffer intensity(sizeof(float));
    const OptixImage2D input = image.image();
    // Copies the valid description and changes only the format, so nothing else can be the cause
    // of the refusal.
    OptixImage2D half = input;
    half.format = OPTIX_PIXEL_FORMAT_HALF4;
    // A host address for the result. The last check expects it to be still 0, so the refused call
    // must not have written through it.
    float host = 0.0f;
    const size_t scratchBytes = run.sizes().computeIntensitySizeInBytes;
    EXPECT_EQ(optix().optixDenoiserComputeIntensity(run.handle(), nullptr, nullptr, intensity.address(), run.scratch(),
                                                    scratchBytes),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixDenoiserComputeIntensity(run.handle(), nullptr, &half, intensity.address(), run.scratch(),
                                                    scratchBytes),
              OPTIX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(optix().optixDenoiserComputeIntensity(run.handle(), nullptr, &input, reinterpret_cast<CUdeviceptr>(&host),
                                                    run.scratch(), scratchBytes),
              OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixDenoiserComputeIntensity(run.handle(), nullptr, &input, intensity.address(), run.scratch(),
                                                    scratchBytes - 1),
              OPTIX_ERROR_INVALID_VALUE);
    // Read once after all four calls, as their messages collect in the same context's log.
    const std::string log = context.log();
    EXPECT_NE(log.find("optixDenoiserComputeIntensity: the input has pixel format 0x2202"), std::string::npos) << log;
    EXPECT_NE(log.find("optixDenoiserComputeIntensity: the output intensity does not lie in device memory"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("optixDenoiserComputeIntensity: the scratch memory ("), std::string::npos) << log;
    EXPECT_EQ(host, 0.0f);
}

}  // namespace
}  // namespace qr7test

namespace qr7test {
namespace {

// Hosts pass the scratch of an invoke without overlap to the intensity computation as well, so
// the reported size holds both, also for images smaller than the intensity's own scratch.
TEST(DenoiserIntensity, ScratchWithoutOverlapAlsoServesTheIntensity) {
    const Context context;
    // The two small images, of 48 pixels and 1 pixel, are where a scratch size that only grew with
    // the pixel count could fall below what the intensity needs.
    for (const auto& [width, height] : {std::pair{8u, 6u}, std::pair{1u, 1u}, std::pair{640u, 400u}}) {
        const DenoiserRun run(context, {}, width, height);
        EXPECT_GE(run.sizes().withoutOverlapScratchSizeInBytes, run.sizes().computeIntensitySizeInBytes)
            << width << " x " << height;
        EXPECT_GE(run.sizes().withOverlapScratchSizeInBytes, run.sizes().computeIntensitySizeInBytes);
    }
}

}  // namespace
}  // namespace qr7test
