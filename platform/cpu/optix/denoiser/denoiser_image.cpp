/*
 * Turns a caller's OptixImage2D into a DenoiserImage, whose private constructor leaves this check
 * as the way to make one from it. Later tests build on earlier ones, and the first failure fills
 * the refusal and ends the check.
 */
#include "denoiser/denoiser_image.h"

#include "common/device_range.h"

#include <cstdio>

namespace qr7cpu::optix {
namespace {

// Channels of the formats the denoiser reads and writes, 0 for the others.
unsigned channelsOf(OptixPixelFormat format) {
    switch (format) {
    case OPTIX_PIXEL_FORMAT_FLOAT3: return 3;
    case OPTIX_PIXEL_FORMAT_FLOAT4: return 4;
    default: return 0;
    }
}

// Formats must read the numbers as %llu or %llx; unused ones are ignored. The buffer bounds only
// the formatted part, not `what`.
std::string describe(const char* what, const char* format, unsigned long long a = 0, unsigned long long b = 0) {
    char problem[96];
    std::snprintf(problem, sizeof(problem), format, a, b);
    return std::string(what) + " " + problem;
}

}  // namespace

std::optional<DenoiserImage> DenoiserImage::check(const OptixImage2D& image, const char* what,
                                                  DenoiserRefusal& refusal) {
    // Comes first because the extent below subtracts 1 from width and height, which would wrap at
    // zero.
    if (image.data == 0 || image.width == 0 || image.height == 0) {
        refusal = {OPTIX_ERROR_INVALID_VALUE,
                   describe(what, "is empty (%llu x %llu pixels or no data)", image.width, image.height)};
        return std::nullopt;
    }
    const unsigned channels = channelsOf(image.format);
    if (channels == 0) {
        refusal = {OPTIX_ERROR_NOT_SUPPORTED,
                   describe(what, "has pixel format 0x%llx; only FLOAT3 and FLOAT4 are supported",
                            static_cast<unsigned long long>(image.format))};
        return std::nullopt;
    }
    const size_t pixelBytes = channels * sizeof(float);
    // A pixel stride of 0 means tightly packed pixels; a row stride of 0 has no such default and
    // is refused below.
    const size_t pixelStride = image.pixelStrideInBytes ? image.pixelStrideInBytes : pixelBytes;
    refusal.result = OPTIX_ERROR_INVALID_VALUE;
    if (image.data % alignof(float) != 0 || pixelStride % alignof(float) != 0 ||
        image.rowStrideInBytes % alignof(float) != 0) {
        refusal.reason = describe(what, "is not aligned to whole floats");
        return std::nullopt;
    }
    if (pixelStride < pixelBytes || image.rowStrideInBytes < image.width * pixelStride) {
        refusal.reason = describe(what, "has strides too small for its pixels (pixel %llu, row %llu bytes)",
                                  pixelStride, image.rowStrideInBytes);
        return std::nullopt;
    }
    // The last row counts only up to its last pixel: 4 x 2 FLOAT3 pixels with 64-byte rows span 64
    // + 36 + 12 = 112 bytes, not 128.
    const size_t bytes =
        size_t(image.height - 1) * image.rowStrideInBytes + (image.width - 1) * pixelStride + pixelBytes;
    if (!isDeviceRange(image.data, bytes)) {
        refusal.reason = describe(what, "does not lie in device memory (%llu bytes at 0x%llx)", bytes, image.data);
        return std::nullopt;
    }
    return DenoiserImage(image, pixelStride, channels == 4);
}

}  // namespace qr7cpu::optix
