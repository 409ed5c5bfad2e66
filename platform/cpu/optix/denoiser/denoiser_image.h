// An image handed to the denoiser (OptixImage2D), checked once per call so that the filter reads
// and writes its pixels without further tests.
#pragma once

#include "denoiser/denoiser_refusal.h"

#include <qr7cpu/optix.h>

#include <cstddef>
#include <optional>

namespace qr7cpu::optix {

class DenoiserImage {
public:
    // The image if its format is FLOAT3 or FLOAT4, its strides hold its pixels and every byte of it
    // lies in one device-visible allocation; otherwise the refusal names the image as `what`.
    // Other pixel formats are OPTIX_ERROR_NOT_SUPPORTED, every other problem
    // OPTIX_ERROR_INVALID_VALUE.
    static std::optional<DenoiserImage> check(const OptixImage2D& image, const char* what, DenoiserRefusal& refusal);

    unsigned width() const { return m_width; }
    unsigned height() const { return m_height; }
    bool hasAlpha() const { return m_hasAlpha; }
    bool sameSize(const DenoiserImage& other) const {
        return m_width == other.m_width && m_height == other.m_height;
    }

    // The first channel of pixel (x, y); the others follow it. A view: its constness is not the
    // pixels'.
    float* pixel(unsigned x, unsigned y) const {
        return reinterpret_cast<float*>(m_data + size_t(y) * m_rowStride + size_t(x) * m_pixelStride);
    }

private:
    DenoiserImage(const OptixImage2D& image, size_t pixelStride, bool hasAlpha)
        : m_data(reinterpret_cast<unsigned char*>(image.data)), m_width(image.width), m_height(image.height),
          m_rowStride(image.rowStrideInBytes), m_pixelStride(pixelStride), m_hasAlpha(hasAlpha) {}

    unsigned char* m_data;
    unsigned m_width;
    unsigned m_height;
    size_t m_rowStride;
    size_t m_pixelStride;
    bool m_hasAlpha;
};

}  // namespace qr7cpu::optix
