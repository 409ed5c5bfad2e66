// The correction stages: each one kernel over the image, its settings passed as kernel arguments.
#pragma once

#include "postprocessing/postprocessing.h"

#include <memory>

namespace quillray {

// Maps [levels_low, levels_high] to [0, 1] per channel, without clamping.
class LevelsCorrection final : public Postprocessing {
public:
    uint32_t kind() const override { return 1; }
    void apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
               const PostprocessingParams* params) override;
};

// Exposure, then display gamma; unclamped.
class GammaCorrection final : public Postprocessing {
public:
    uint32_t kind() const override { return 2; }
    void apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
               const PostprocessingParams* params) override;
};

// The tone-map and overlay stages leave the image unchanged while a texture they need is not set:
// a texture object of 0 names nothing to sample.

// Exposed channels through one lookup texture spanning [0, 1] across its width.
class TonemapGrayCorrection final : public Postprocessing {
public:
    uint32_t kind() const override { return 3; }
    void apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
               const PostprocessingParams* params) override;
};

// Exposed channels through a lookup texture each.
class TonemapRgbCorrection final : public Postprocessing {
public:
    uint32_t kind() const override { return 4; }
    void apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
               const PostprocessingParams* params) override;
};

// The image multiplied by an overlay texture, weighted by the overlay's alpha.
class OverlayMul final : public Postprocessing {
public:
    uint32_t kind() const override { return 5; }
    void apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
               const PostprocessingParams* params) override;
};

// An overlay texture drawn over the image with its own alpha.
class OverlayAdd final : public Postprocessing {
public:
    uint32_t kind() const override { return 6; }
    void apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
               const PostprocessingParams* params) override;
};

// The correction stage of `kind` 2 to 6; a levels stage for every other kind. (The denoiser,
// kind 7, needs the instance's guide buffers: the instance adds it.)
std::unique_ptr<Postprocessing> makeCorrectionStage(uint32_t kind);

}  // namespace quillray
