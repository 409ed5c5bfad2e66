#include "denoiser/denoiser_filter.h"

#include "denoiser/denoiser_planes.h"

#include <qr7cpu/runtime.h>

#include <algorithm>
#include <cmath>

namespace qr7cpu::optix {
namespace {

// The filter works on linear light: LDR images are display-referred with this gamma.
constexpr float kDisplayGamma = 2.2f;
// The colour is divided by the albedo guide before filtering and multiplied by it again after, so
// that texture detail needs no averaging; channels darker than this are divided by this instead.
// The divisor must not jump where a channel crosses the floor: neighbours of nearly the same
// albedo would then differ by that factor, and a pixel below the floor, averaged with divided
// neighbours, came out many times too bright (rings of specks along a colour map's dark channel).
constexpr float kMinDemodulatedAlbedo = 0.02f;
// Guide features are scaled so that their squared distance is the wavelet's exponent: albedos
// 0.4 apart per channel, or normals 34 degrees apart, weigh a tap down to 1/e.
constexpr float kAlbedoScale = 1.41421356f;
constexpr float kNormalScale = 1.7f;
// Factors on those squared distances for the noise estimate's runs (denoiser_variance.h).
constexpr float kLenientAlbedo = 8.0f, kLenientNormal = 2.0f, kStrict = 32.0f;
// Noise deviations at which a patch weighs 1/e. A normal guide keeps apart surfaces that a wide
// spread would blend; without one the colour alone must.
constexpr float kSpreadWithNormals = 3.5f;
constexpr float kSpreadWithoutNormals = 1.5f;

// Runs pass(i) for i in [0, count) on the worker threads.
template <class Pass>
void forEach(unsigned count, const Pass& pass) {
    parallelFor(
        count, 1,
        [](void* context, uint64_t first, uint64_t end) {
            const Pass& itemPass = *static_cast<const Pass*>(context);
            for (uint64_t i = first; i < end; ++i)
                itemPass(static_cast<unsigned>(i));
        },
        const_cast<Pass*>(&pass));
}

// Pixels the caller's renderer could not compute (NaN, infinity) read as black.
inline float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

inline float linear(float display) { return std::pow(std::max(finiteOrZero(display), 0.0f), kDisplayGamma); }
inline float displayed(float linear) { return std::pow(std::max(linear, 0.0f), 1.0f / kDisplayGamma); }

// What a channel of a pixel's colour is divided by: its albedo, but at least the floor; nothing
// (1) where every channel is below the floor, so that black guides leave the colour as it is.
inline float demodulation(const float* albedo, unsigned channel) {
    const float a[3] = {finiteOrZero(albedo[0]), finiteOrZero(albedo[1]), finiteOrZero(albedo[2])};
    if (std::max({a[0], a[1], a[2]}) < kMinDemodulatedAlbedo)
        return 1.0f;
    return std::max(a[channel], kMinDemodulatedAlbedo);
}

NoiseWeighting noiseWeighting(bool albedoGuide) {
    return {{albedoGuide ? kLenientAlbedo : kLenientNormal, kLenientNormal}, {kStrict, kStrict}};
}

class Filter {
public:
    Filter(const FilterImages& images, uint64_t scratch)
        : m_images(images), m_width(images.input.width()), m_height(images.input.height()),
          m_planes(scratch, m_width, m_height, featurePlanesFor(images.albedo.has_value(), images.normal.has_value())) {
    }

    void run() const {
        m_planes.clearMargins();
        forEach(m_height, [this](unsigned y) { loadRow(y); });
        const NoiseEstimate noise(m_planes.colour(0), m_planes.features(), noiseWeighting(m_images.albedo.has_value()),
                                  m_planes.noiseSums(), m_planes.colour(1), m_width, m_height);
        forEach(m_height, [&](unsigned y) { noise.sumRunsAlongRow(y); });
        forEach(m_height, [&](unsigned y) { noise.estimateRow(y); });
        forEach(m_height, [&](unsigned y) { noise.capRow(y); });
        const float spread = m_images.normal ? kSpreadWithNormals : kSpreadWithoutNormals;
        for (unsigned level = 0; level < kWaveletLevels; ++level) {
            const WaveletLevel wavelet(m_planes.colour(level % 2), m_planes.features(), m_width, m_height, level,
                                       spread);
            const ColourPlanes destination = m_planes.colour((level + 1) % 2);
            forEach(FilterPlanes::tileCount(m_width, m_height), [&](unsigned tile) {
                wavelet.filterTile(m_planes.tile(tile), destination, m_planes.weightSums());
            });
        }
        forEach(m_images.output.height(), [this](unsigned y) { storeRow(y); });
    }

private:
    static constexpr unsigned kResult = kWaveletLevels % 2;  // the colour estimate the last level writes

    // The linear colour of row y over the albedo, and the guide features.
    void loadRow(unsigned y) const {
        const ColourPlanes colour = m_planes.colour(0);
        const size_t row = size_t(y) * m_width;
        for (unsigned x = 0; x < m_width; ++x) {
            const float* pixel = m_images.input.pixel(x, y);
            const size_t p = row + x;
            colour.red[p] = linear(pixel[0]) / albedoFactor(x, y, 0);
            colour.green[p] = linear(pixel[1]) / albedoFactor(x, y, 1);
            colour.blue[p] = linear(pixel[2]) / albedoFactor(x, y, 2);
        }
        if (m_images.albedo)
            loadFeatureRow(*m_images.albedo, y, kAlbedoScale, 0);
        if (m_images.normal)
            loadFeatureRow(*m_images.normal, y, kNormalScale, m_images.albedo ? 3 : 0);
    }

    float albedoFactor(unsigned x, unsigned y, unsigned channel) const {
        return m_images.albedo ? demodulation(m_images.albedo->pixel(x, y), channel) : 1.0f;
    }

    // Three feature planes from the first three channels of a guide.
    void loadFeatureRow(const DenoiserImage& guide, unsigned y, float scale, unsigned firstPlane) const {
        const size_t row = size_t(y) * m_width;
        for (unsigned c = 0; c < 3; ++c) {
            float* plane = m_planes.feature(firstPlane + c) + row;
            for (unsigned x = 0; x < m_width; ++x)
                plane[x] = scale * finiteOrZero(guide.pixel(x, y)[c]);
        }
    }

    // Output row y: the filtered input from the tile's offset on, times the albedo again, back in
    // display values and blended with the input.
    void storeRow(unsigned y) const {
        const ColourPlanes result = m_planes.colour(kResult);
        const DenoiserImage& output = m_images.output;
        const unsigned inputY = y + m_images.offsetY;
        const float b = m_images.blendFactor;
        const float keep = 1.0f - b;
        for (unsigned x = 0; x < output.width(); ++x) {
            const unsigned inputX = x + m_images.offsetX;
            const size_t p = size_t(inputY) * m_width + inputX;
            const float* input = m_images.input.pixel(inputX, inputY);
            float* pixel = output.pixel(x, y);
            const float filtered[3] = {result.red[p], result.green[p], result.blue[p]};
            for (unsigned c = 0; c < 3; ++c)
                pixel[c] = keep * displayed(filtered[c] * albedoFactor(inputX, inputY, c)) + b * finiteOrZero(input[c]);
            if (output.hasAlpha())
                pixel[3] = m_images.input.hasAlpha() ? input[3] : 1.0f;
        }
    }

    const FilterImages& m_images;
    const unsigned m_width;
    const unsigned m_height;
    const FilterPlanes m_planes;
};

}  // namespace

unsigned featurePlanesFor(bool albedoGuide, bool normalGuide) {
    return 3 * (unsigned(albedoGuide) + unsigned(normalGuide));
}

size_t filterScratchBytes(unsigned width, unsigned height, unsigned featurePlanes) {
    return FilterPlanes::bytes(width, height, featurePlanes);
}

void denoise(const FilterImages& images, uint64_t scratch) { Filter(images, scratch).run(); }

}  // namespace qr7cpu::optix
