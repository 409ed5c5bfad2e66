/*
 * Converts linear renders to display-referred images and measures how far one image is from
 * another. The conversion runs on the CPU device's worker threads, the measures on the calling
 * thread. The measures look at colour only and expect display-referred input, since their
 * constants assume a peak of 1. They index their images in step without comparing lengths, so
 * image, reference and ids must have the same number of pixels, equal to width times height where
 * a size is given.
 */
#include "image_metrics.h"

#include <qr7cpu/device_math.h>
#include <qr7cpu/runtime.h>

#include <array>
#include <cmath>

namespace qr7bench {
namespace {

// Gives a window of 2 * 5 + 1 = 11 pixels, so SSIM needs an image of at least 11 pixels each way.
constexpr int kSsimRadius = 5;
constexpr double kSsimDeviation = 1.5;
// With a peak of 1 these are just K1 and K2 squared. They keep the SSIM quotient finite where
// means and variances are zero, as in black areas.
constexpr double kC1 = 0.01 * 0.01, kC2 = 0.03 * 0.03;
constexpr float kMinEdgeContrast = 0.05f;

// fmin and fmax return the operand that is not NaN, so NaN clamps to the upper bound first.
float clampedToUnit(float c) { return std::fmax(0.0f, std::fmin(c, 1.0f)); }

// Uses the device's own log2 and exp2 instead of std::pow, whose rounding could differ from the
// kernel's. With gamma 2.2 and exposure 1, 0.5 becomes 2^(-1 / 2.2), about 0.73.
float displayed(float c, float inverseGamma, float exposure) {
    return clampedToUnit(qr7cpu::__exp2f(qr7cpu::__log2f(c * exposure) * inverseGamma));
}

float channel(const float4& pixel, int c) { return c == 0 ? pixel.x : c == 1 ? pixel.y : pixel.z; }

float luminance(const float4& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// Dividing by the sum makes the weights add up to 1, so a flat area keeps its value when filtered.
std::array<double, 2 * kSsimRadius + 1> gaussianWindow() {
    std::array<double, 2 * kSsimRadius + 1> window{};
    double sum = 0.0;
    for (int i = -kSsimRadius; i <= kSsimRadius; ++i)
        sum += window[i + kSsimRadius] = std::exp(-0.5 * i * i / (kSsimDeviation * kSsimDeviation));
    for (double& weight : window)
        weight /= sum;
    return window;
}

// The five local statistics SSIM needs, as planes of the image's size.
struct Moments {
    // These start as plain values and products per pixel and become local averages once blurred.
    // The square planes are then averages of squares, not yet variances.
    std::vector<double> meanX, meanY, squareX, squareY, product;
};

Moments momentsOf(const std::vector<float4>& x, const std::vector<float4>& y, int c, ImageSize size) {
    const size_t count = size_t(size.width) * size.height;
    Moments m{std::vector<double>(count), std::vector<double>(count), std::vector<double>(count),
              std::vector<double>(count), std::vector<double>(count)};
    for (size_t p = 0; p < count; ++p) {
        const double a = channel(x[p], c), b = channel(y[p], c);
        m.meanX[p] = a;
        m.meanY[p] = b;
        m.squareX[p] = a * a;
        m.squareY[p] = b * b;
        m.product[p] = a * b;
    }
    return m;
}

// Filters a plane with the separable window where it fits inside the image; the margin is left
// unused.
void blur(std::vector<double>& plane, ImageSize size) {
    static const auto window = gaussianWindow();
    const int w = int(size.width), h = int(size.height);
    std::vector<double> rows(plane.size());
    // The horizontal pass covers the top and bottom margins too, because the vertical pass reads
    // five rows above and below its target. Two passes cost 22 products per pixel instead of 121.
    for (int y = 0; y < h; ++y)
        for (int x = kSsimRadius; x < w - kSsimRadius; ++x) {
            double sum = 0.0;
            for (int k = -kSsimRadius; k <= kSsimRadius; ++k)
                sum += window[k + kSsimRadius] * plane[size_t(y) * w + x + k];
            rows[size_t(y) * w + x] = sum;
        }
    for (int y = kSsimRadius; y < h - kSsimRadius; ++y)
        for (int x = kSsimRadius; x < w - kSsimRadius; ++x) {
            double sum = 0.0;
            for (int k = -kSsimRadius; k <= kSsimRadius; ++k)
                sum += window[k + kSsimRadius] * rows[size_t(y + k) * w + x];
            // Writing back in place is possible because this pass reads only from rows. Margin
            // pixels keep their unfiltered values, so callers must skip them.
            plane[size_t(y) * w + x] = sum;
        }
}

double channelSsim(const std::vector<float4>& x, const std::vector<float4>& y, int c, ImageSize size) {
    Moments m = momentsOf(x, y, c, size);
    for (std::vector<double>* plane : {&m.meanX, &m.meanY, &m.squareX, &m.squareY, &m.product})
        blur(*plane, size);
    double sum = 0.0;
    size_t windows = 0;
    // The radius is added on the left instead of subtracted from the unsigned size, which would
    // wrap for small images. For 512 pixels this visits 5 to 506.
    for (uint32_t py = kSsimRadius; py + kSsimRadius < size.height; ++py)
        for (uint32_t px = kSsimRadius; px + kSsimRadius < size.width; ++px) {
            const size_t p = size_t(py) * size.width + px;
            const double mx = m.meanX[p], my = m.meanY[p];
            // Variance is the average square minus the squared average, and covariance likewise.
            // For identical images both equal each other and the quotient below is 1.
            const double vx = m.squareX[p] - mx * mx, vy = m.squareY[p] - my * my, cov = m.product[p] - mx * my;
            sum += (2 * mx * my + kC1) * (2 * cov + kC2) / ((mx * mx + my * my + kC1) * (vx + vy + kC2));
            ++windows;
        }
    return sum / double(windows);
}

}  // namespace

std::vector<float4> displayReferred(const std::vector<float4>& linear, float exposure, float gamma) {
    // The worker callback is a lambda without captures, so its state travels through the context
    // pointer. The job lives on this stack frame and is read after the loop, so parallelFor has to
    // finish all ranges before it returns.
    struct Job {
        const std::vector<float4>& linear;
        std::vector<float4> display;
        float inverseGamma, exposure;
    } job{linear, std::vector<float4>(linear.size()), 1.0f / gamma, exposure};
    qr7cpu::parallelFor(
        linear.size(), 1024,
        [](void* context, uint64_t first, uint64_t end) {
            Job& j = *static_cast<Job*>(context);
            for (uint64_t p = first; p < end; ++p) {
                const float4 c = j.linear[p];
                j.display[p] = {displayed(c.x, j.inverseGamma, j.exposure), displayed(c.y, j.inverseGamma, j.exposure),
                                displayed(c.z, j.inverseGamma, j.exposure), clampedToUnit(c.w)};
            }
        },
        &job);
    // A member of a local is not moved implicitly on return; without std::move the whole image
    // would be copied.
    return std::move(job.display);
}

double psnr(const std::vector<float4>& image, const std::vector<float4>& reference) {
    double squares = 0.0;
    for (size_t p = 0; p < image.size(); ++p)
        for (int c = 0; c < 3; ++c) {
            const double d = double(channel(image[p], c)) - channel(reference[p], c);
            squares += d * d;
        }
    // The mean squared error is squares / (3 * pixels). An error of 0.1 in each channel gives
    // 0.01, hence 20 dB; identical images divide by zero and give infinity.
    return 10.0 * std::log10(3.0 * double(image.size()) / squares);
}

double ssim(const std::vector<float4>& image, const std::vector<float4>& reference, ImageSize size) {
    double sum = 0.0;
    for (int c = 0; c < 3; ++c)
        sum += channelSsim(image, reference, c, size);
    return sum / 3.0;
}

double edgeContrastKept(const std::vector<float4>& image, const std::vector<float4>& reference,
                        const std::vector<uint64_t>& ids, ImageSize size) {
    double kept = 0.0, original = 0.0;
    // Only the reference and the ids decide whether a pair counts, so noisy and denoised images
    // are judged on the same pairs. Reference contrasts 0.2 and 0.3 against 0.1 and 0.3 in the
    // image give 0.4 / 0.5 = 0.8.
    const auto visit = [&](size_t p, size_t q) {
        const float contrast = std::fabs(luminance(reference[p]) - luminance(reference[q]));
        if (ids[p] == ids[q] || contrast < kMinEdgeContrast)
            return;
        original += contrast;
        kept += std::fabs(luminance(image[p]) - luminance(image[q]));
    };
    // Looking only right and down visits each adjacent pair once.
    for (uint32_t y = 0; y < size.height; ++y)
        for (uint32_t x = 0; x < size.width; ++x) {
            const size_t p = size_t(y) * size.width + x;
            if (x + 1 < size.width)
                visit(p, p + 1);
            if (y + 1 < size.height)
                visit(p, p + size.width);
        }
    // Without a qualifying edge there is nothing to lose, so the result is 1.
    return original > 0.0 ? kept / original : 1.0;
}

size_t specksAdded(const std::vector<float4>& denoised, const std::vector<float4>& noisy,
                   const std::vector<float4>& reference, float margin) {
    size_t specks = 0;
    for (size_t p = 0; p < reference.size(); ++p) {
        const float limit = luminance(reference[p]) + margin;
        // The comparison adds 0 or 1. With reference 0.3 and margin 0.19 the limit is 0.49:
        // denoised 0.6 counts if the noisy pixel was 0.4, but not if it was already 0.5.
        specks += luminance(denoised[p]) > limit && luminance(noisy[p]) <= limit;
    }
    return specks;
}

}  // namespace qr7bench
