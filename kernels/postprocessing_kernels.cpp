/*
 * Adjusts a float image pixel by pixel: levels, exposure with gamma, texture lookups and overlay
 * blending. A kernel thread gets its slice from elementRunOfThread and loops over it, so
 * threadsForElements(count) threads visit every pixel once. No pixel's result needs another pixel,
 * so the threads of one launch may run in any order. The in-place passes build on each other's
 * output, so the order of launches changes the image.
 */
#include "postprocessing_kernels.h"

#include "element_runs.h"

#include <qr7cpu/device_math.h>
#include <qr7cpu/kernel.h>

#include <cmath>

namespace quillray {
namespace {

// With exposure 1 and inverseGamma 0.5, c = 0.25 gives log2 = -2, halved to -1, and exp2 returns
// 0.5. Zero stays zero only while inverseGamma is positive, which keeps log2's minus infinity
// negative.
inline float gammaCorrected(float c, float inverseGamma, float exposure) {
    return qr7cpu::__exp2f(qr7cpu::__log2f(c * exposure) * inverseGamma);
}

inline float lookup(cudaTextureObject_t texture, float c, float exposure) {
    return qr7cpu::tex2D<float4>(texture, c * exposure, 0.0f).x;
}

// fminf and fmaxf return the operand that is not NaN, so NaN clamps to the upper bound first.
inline float clampedToUnit(float c) { return std::fmax(0.0f, std::fmin(c, 1.0f)); }

// The overlay texel over pixel i of a row-major image `width` pixels wide.
inline float4 overlayTexel(cudaTextureObject_t overlay, int i, int width, float inverseWidth, float inverseHeight) {
    // For i = 13 and width 5, y = 2 and x = 3, so u = 3.5 / 5 = 0.7; width must not be 0.
    const int y = i / width;
    const int x = i - y * width;
    const float u = (float(x) + 0.5f) * inverseWidth;
    const float v = (float(y) + 0.5f) * inverseHeight;
    return qr7cpu::tex2D<float4>(overlay, u, v);
}

}  // namespace

void _postprocessingLevels(float4* image, uint32_t count, float3 low, float3, float3 scale) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        float4& p = image[i];
        // Nothing is clamped: with low 0.1 and scale 2, 0.35 becomes 0.5 but 0.05 becomes -0.1,
        // which a later gamma pass turns into NaN.
        p.x = (p.x - low.x) * scale.x;
        p.y = (p.y - low.y) * scale.y;
        p.z = (p.z - low.z) * scale.z;
    }
}

void _postprocessingGamma(float4* image, uint32_t count, float inverseGamma, float exposure) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        float4& p = image[i];
        p.x = gammaCorrected(p.x, inverseGamma, exposure);
        p.y = gammaCorrected(p.y, inverseGamma, exposure);
        p.z = gammaCorrected(p.z, inverseGamma, exposure);
    }
}

void _postprocessingTonemapGray(float4* image, uint32_t count, cudaTextureObject_t lookupTexture, float exposure) {
    // The callee works out this thread's run itself, so a plain call covers the same pixels.
    _postprocessingTonemapRgb(image, count, lookupTexture, lookupTexture, lookupTexture, exposure);
}

void _postprocessingTonemapRgb(float4* image, uint32_t count, cudaTextureObject_t red, cudaTextureObject_t green,
                               cudaTextureObject_t blue, float exposure) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        float4& p = image[i];
        p.x = lookup(red, p.x, exposure);
        p.y = lookup(green, p.y, exposure);
        p.z = lookup(blue, p.z, exposure);
    }
}

void _postprocessingOverlayAdd(float4* image, uint32_t count, int width, float inverseWidth, float inverseHeight,
                               cudaTextureObject_t overlay) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        const float4 t = overlayTexel(overlay, int(i), width, inverseWidth, inverseHeight);
        float4& p = image[i];
        // The overlay's alpha is the weight: p = 0.2, t = 0.8 and alpha 0.25 give 0.35.
        p.x = std::fmaf(t.w, t.x - p.x, p.x);
        p.y = std::fmaf(t.w, t.y - p.y, p.y);
        p.z = std::fmaf(t.w, t.z - p.z, p.z);
    }
}

void _postprocessingOverlayMul(float4* image, uint32_t count, int width, float inverseWidth, float inverseHeight,
                               cudaTextureObject_t overlay) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        const float4 t = overlayTexel(overlay, int(i), width, inverseWidth, inverseHeight);
        float4& p = image[i];
        p.x = std::fmaf(t.w, p.x * t.x - p.x, p.x);
        p.y = std::fmaf(t.w, p.y * t.y - p.y, p.y);
        p.z = std::fmaf(t.w, p.z * t.z - p.z, p.z);
    }
}

void _postprocessingGammaDenoiser(const float4* source, float4* destination, uint32_t count, float inverseGamma,
                                  float exposure) {
    const ElementRun run = elementRunOfThread(count);
    for (uint32_t i = run.first; i < run.end; ++i) {
        const float4 p = source[i];
        // Alpha skips exposure and gamma and is only clamped; `source` stays unchanged for other
        // passes.
        destination[i] = {clampedToUnit(gammaCorrected(p.x, inverseGamma, exposure)),
                          clampedToUnit(gammaCorrected(p.y, inverseGamma, exposure)),
                          clampedToUnit(gammaCorrected(p.z, inverseGamma, exposure)), clampedToUnit(p.w)};
    }
}

}  // namespace quillray
