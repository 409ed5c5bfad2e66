// The post-processing kernels: a run of pixels per thread (element_runs.h) of the instance's float
// RGBA image, which they rewrite in place (the denoiser's input pass writes a second image). Alpha
// never changes, except where the denoiser's input clamps it.
#pragma once

#include <qr7cpu/texture.h>
#include <qr7cpu/vector_types.h>

#include <cstdint>

namespace quillray {

using qr7cpu::cudaTextureObject_t;
using qr7cpu::float3;
using qr7cpu::float4;

// c' = (c - low) * scale per channel, scale = 1 / (high - low) from the host. `high` is part of
// the argument block but not read.
void _postprocessingLevels(float4* image, uint32_t count, float3 low, float3 high, float3 scale);

// c' = exp2(log2(c * exposure) * inverseGamma): 0 stays 0, a negative channel becomes NaN.
void _postprocessingGamma(float4* image, uint32_t count, float inverseGamma, float exposure);

// Each channel looks its exposed value up in the first component of `lookup` at (c * exposure, 0).
void _postprocessingTonemapGray(float4* image, uint32_t count, cudaTextureObject_t lookup, float exposure);

// As the gray tone map, with a lookup texture per channel.
void _postprocessingTonemapRgb(float4* image, uint32_t count, cudaTextureObject_t red, cudaTextureObject_t green,
                               cudaTextureObject_t blue, float exposure);

// The overlay texel t at the pixel's centre ((x + 0.5) / width, (y + 0.5) / height):
// c' = t.a * (t.rgb - c) + c.
void _postprocessingOverlayAdd(float4* image, uint32_t count, int width, float inverseWidth, float inverseHeight,
                               cudaTextureObject_t overlay);

// As the additive overlay, blending towards c * t.rgb: c' = t.a * (c * t.rgb - c) + c.
void _postprocessingOverlayMul(float4* image, uint32_t count, int width, float inverseWidth, float inverseHeight,
                               cudaTextureObject_t overlay);

// The denoiser's input: exposure and gamma as _postprocessingGamma, then every channel, alpha
// included, clamped to [0, 1]. A NaN (from a negative or NaN value) clamps to 1.
void _postprocessingGammaDenoiser(const float4* source, float4* destination, uint32_t count, float inverseGamma,
                                  float exposure);

}  // namespace quillray
