/*
 * Computes an exposure factor from the geometric mean of an image's luminance. Worker threads each
 * reduce bands of rows to partials in the caller's scratch memory, which the calling thread then
 * adds up in band order.
 */
#include "denoiser/denoiser_intensity.h"

#include <qr7cpu/runtime.h>

#include <algorithm>
#include <cmath>

namespace qr7cpu::optix {
namespace {

// The image is cut into at most this many bands of rows, each summed into its own partial.
constexpr unsigned kBands = 256;
// Keeps black and negative pixels out of the logarithm, where zero would drag the whole mean to
// minus infinity.
constexpr float kMinLuminance = 1.0e-8f;
constexpr double kMiddleGrey = 0.18;

// Rec. 709 luminance.
float luminance(const float* pixel) { return 0.2126f * pixel[0] + 0.7152f * pixel[1] + 0.0722f * pixel[2]; }

struct Partial {
    double logSum;
    uint64_t count;
};

struct Bands {
    const DenoiserImage& image;
    Partial* partials;
    unsigned rowsPerBand;

    void sum(unsigned band) const {
        Partial partial{0.0, 0};
        // The last band may be short: 1001 rows make 251 bands of 4, the last holding only row
        // 1000.
        const unsigned end = std::min(image.height(), (band + 1) * rowsPerBand);
        for (unsigned y = band * rowsPerBand; y < end; ++y)
            for (unsigned x = 0; x < image.width(); ++x) {
                const float value = luminance(image.pixel(x, y));
                if (std::isfinite(value) && value > kMinLuminance) {
                    partial.logSum += std::log(double(value));
                    ++partial.count;
                }
            }
        partials[band] = partial;
    }
};

// Rounds up to the alignment; the extra alignof(Partial) in intensityScratchBytes pays for the
// bytes skipped.
Partial* partialsIn(uint64_t scratch) {
    constexpr uint64_t alignment = alignof(Partial);
    return reinterpret_cast<Partial*>((scratch + alignment - 1) / alignment * alignment);
}

}  // namespace

size_t intensityScratchBytes() { return kBands * sizeof(Partial) + alignof(Partial); }

float computeIntensity(const DenoiserImage& image, uint64_t scratch) {
    // Rounding up keeps the bands within the kBands partials of the scratch. The height must not
    // be 0, or the next line divides by zero; DenoiserImage::check refuses such images.
    const unsigned rowsPerBand = (image.height() + kBands - 1) / kBands;
    const unsigned bands = (image.height() + rowsPerBand - 1) / rowsPerBand;
    const Bands work{image, partialsIn(scratch), rowsPerBand};
    parallelFor(
        bands, 1,
        [](void* context, uint64_t first, uint64_t end) {
            for (uint64_t band = first; band < end; ++band)
                static_cast<const Bands*>(context)->sum(static_cast<unsigned>(band));
        },
        const_cast<Bands*>(&work));
    Partial total{0.0, 0};
    for (unsigned band = 0; band < bands; ++band) {
        total.logSum += work.partials[band].logSum;
        total.count += work.partials[band].count;
    }
    if (total.count == 0)
        return 1.0f;
    // Luminances 0.09 and 0.36 have the geometric mean 0.18 and give a factor of 1.
    return static_cast<float>(kMiddleGrey / std::exp(total.logSum / double(total.count)));
}

}  // namespace qr7cpu::optix
