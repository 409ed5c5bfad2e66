/*
 * Denoises an image in passes over its rows, each spread over the worker threads. Loading splits
 * the input and its scaled guides into float planes in the caller's scratch memory; the noise
 * estimate then fills in the variance, the wavelet levels filter colour and variance back and
 * forth between two estimates, and storing blends the result into the output. A pass reads rows
 * that the one before it wrote, so the passes cannot overlap or change places.
 */
#include "denoiser_filter.h"

#include "denoiser_planes.h"

#include <qr7cpu/runtime.h>

#include <cmath>

namespace qr7cpu::optix {
namespace {

// Guide features are scaled so that their squared distance is the filter's exponent: albedos
// 0.25 apart per channel, or normals 0.35 apart (20 degrees), weigh a tap down to 1/e.
constexpr float kAlbedoScale = 4.0f;
constexpr float kNormalScale = 8.0f;

// Runs pass(y) for rows [0, rows) on the worker threads.
template <class Pass>
void forEachRow(unsigned rows, const Pass& pass) {
    // The callback captures nothing, so the pass travels as a pointer to the caller's object. That
    // object and the order of the passes rely on parallelFor returning only after the last row is
    // done.
    parallelFor(
        rows, 1,
        [](void* context, uint64_t first, uint64_t end) {
            const Pass& rowPass = *static_cast<const Pass*>(context);
            for (uint64_t y = first; y < end; ++y)
                rowPass(static_cast<unsigned>(y));
        },
        const_cast<Pass*>(&pass));
}

// Pixels the caller's renderer could not compute (NaN, infinity) read as black.
inline float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

class Filter {
public:
    // The scratch memory must hold filterScratchBytes for the same size and guides. The planes are
    // built from m_width and m_height, which therefore have to stay declared before m_planes.
    Filter(const FilterImages& images, uint64_t scratch)
        : m_images(images), m_width(images.input.width()), m_height(images.input.height()),
          m_planes(scratch, m_width, m_height,
                   featurePlanesFor(images.albedo.has_value(), images.normal.has_value())) {}

    void run() const {
        forEachRow(m_height, [this](unsigned y) { loadRow(y); });
        // The estimate reads the colours of estimate 0 and writes its variance. Its pair sums
        // occupy estimate 1, so both noise passes must finish before level 0 overwrites that.
        const NoiseEstimate noise(m_planes.colour(0), m_planes.features(), m_planes.pairSums(), m_width, m_height);
        forEachRow(m_height, [&](unsigned y) { noise.sumPairsAlongRow(y); });
        forEachRow(m_height, [&](unsigned y) { noise.estimateRow(y); });
        for (unsigned level = 0; level < kWaveletLevels; ++level) {
            // Even levels read estimate 0 and write estimate 1, odd levels the reverse.
            const WaveletLevel wavelet(m_planes.colour(level % 2), m_planes.features(), m_width, m_height, level);
            const ColourPlanes destination = m_planes.colour((level + 1) % 2);
            forEachRow(m_height, [&](unsigned y) { wavelet.filterRow(y, destination); });
        }
        forEachRow(m_images.output.height(), [this](unsigned y) { storeRow(y); });
    }

private:
    // An even number of levels ends in estimate 0, an odd number in estimate 1.
    static constexpr unsigned kResult = kWaveletLevels % 2;  // the colour estimate the last level writes

    void loadRow(unsigned y) const {
        const ColourPlanes colour = m_planes.colour(0);
        const size_t row = size_t(y) * m_width;
        for (unsigned x = 0; x < m_width; ++x) {
            const float* pixel = m_images.input.pixel(x, y);
            const size_t p = row + x;
            // A single NaN left here would spread through the weighted sums to all pixels whose
            // window touches it.
            colour.red[p] = finiteOrZero(pixel[0]);
            colour.green[p] = finiteOrZero(pixel[1]);
            colour.blue[p] = finiteOrZero(pixel[2]);
        }
        if (m_images.albedo)
            loadFeatureRow(*m_images.albedo, y, kAlbedoScale, 0);
        // Normals take planes 3 to 5 behind albedo, or 0 to 2 without it, so the planes in use are
        // contiguous from 0.
        if (m_images.normal)
            loadFeatureRow(*m_images.normal, y, kNormalScale, m_images.albedo ? 3 : 0);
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

    // Output row y: the filtered input from the tile's offset on, blended with the input.
    void storeRow(unsigned y) const {
        const ColourPlanes result = m_planes.colour(kResult);
        const DenoiserImage& output = m_images.output;
        // The output may be a tile of the input: with offsetY 16, output row 0 shows input row 16.
        // Offset plus output size must stay within the input.
        const unsigned inputY = y + m_images.offsetY;
        const float b = m_images.blendFactor;
        const float keep = 1.0f - b;
        for (unsigned x = 0; x < output.width(); ++x) {
            const unsigned inputX = x + m_images.offsetX;
            const size_t p = size_t(inputY) * m_width + inputX;
            const float* input = m_images.input.pixel(inputX, inputY);
            float* pixel = output.pixel(x, y);
            // The input is cleaned again because the planes hold only the filtered colour, and
            // even at b = 0 a NaN times 0 is NaN. With b = 0.25, a filtered 2 and an input 4 give
            // 0.75 * 2 + 0.25 * 4 = 2.5.
            pixel[0] = keep * result.red[p] + b * finiteOrZero(input[0]);
            pixel[1] = keep * result.green[p] + b * finiteOrZero(input[1]);
            pixel[2] = keep * result.blue[p] + b * finiteOrZero(input[2]);
            // Alpha is passed through unfiltered and unblended, or set opaque if the input has
            // none.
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

// Yields 0, 3 or 6; sizing the scratch memory and laying out the planes must use the same count.
unsigned featurePlanesFor(bool albedoGuide, bool normalGuide) {
    return 3 * (unsigned(albedoGuide) + unsigned(normalGuide));
}

size_t filterScratchBytes(unsigned width, unsigned height, unsigned featurePlanes) {
    return FilterPlanes::bytes(width, height, featurePlanes);
}

void denoise(const FilterImages& images, uint64_t scratch) { Filter(images, scratch).run(); }

}  // namespace qr7cpu::optix
