/*
 * Each stage turns a few of the chain's settings into the arguments of one kernel and queues it
 * over the whole image, changing the pixels in place. The stages hold no state of their own, so a
 * changed setting takes effect at the next apply(). The two overlays differ only in kernel and
 * texture and share one launch helper. Stages queued on the same stream run in call order, so a
 * later one works on the result of the one before it.
 */
#include "postprocessing/correction_stages.h"

#include "postprocessing/pixel_launch.h"
#include "postprocessing_kernels.h"

namespace quillray {
namespace {

using qr7cpu::float3;

// Per-channel factor that stretches the range to a width of 1: low 0.2 and high 0.7 give 1 / 0.5 =
// 2. The bounds of a channel must differ, as equal ones divide by zero and give infinity.
float3 reciprocalRange(const float3& low, const float3& high) {
    return {1.0f / (high.x - low.x), 1.0f / (high.y - low.y), 1.0f / (high.z - low.z)};
}

// The overlays address the texture by the pixel's centre, whatever the texture's resolution.
template <void (*KERNEL)(float4*, uint32_t, int, float, float, cudaTextureObject_t)>
void applyOverlay(float4* image, uint32_t width, uint32_t height, cudaStream_t stream, cudaTextureObject_t overlay) {
    if (overlay == 0)
        return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    // Size of one pixel in normalized texture coordinates: a width of 4 gives 0.25, which puts the
    // centre of column 0 at 0.125. An empty image gives infinity here, but launchOverPixels
    // returns before it is used.
    const float inverseWidth = 1.0f / static_cast<float>(w);
    const float inverseHeight = 1.0f / static_cast<float>(h);
    launchOverPixels(KERNEL, width * height, stream, image, width * height, w, inverseWidth, inverseHeight, overlay);
}

}  // namespace

void LevelsCorrection::apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
                             const PostprocessingParams* params) {
    const float3 scale = reciprocalRange(params->levels_low, params->levels_high);
    // The pixel count is passed twice: launchOverPixels takes the first to size the grid, the
    // second reaches the kernel as its own argument.
    launchOverPixels(&_postprocessingLevels, width * height, stream, image, width * height, params->levels_low,
                     params->levels_high, scale);
}

void GammaCorrection::apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
                            const PostprocessingParams* params) {
    // The kernel takes the exponent, not the gamma: 2.2 becomes about 0.4545. Denoiser::apply
    // launches the same kernel for its early frames, so a change to its arguments concerns both.
    launchOverPixels(&_postprocessingGamma, width * height, stream, image, width * height, 1.0f / params->gamma,
                     params->exposure);
}

void TonemapGrayCorrection::apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
                                  const PostprocessingParams* params) {
    if (params->tonemap_gray_tex == 0)
        return;
    launchOverPixels(&_postprocessingTonemapGray, width * height, stream, image, width * height,
                     params->tonemap_gray_tex, params->exposure);
}

void TonemapRgbCorrection::apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
                                 const PostprocessingParams* params) {
    // The three textures are set by separate calls, so a partial set can occur; with red and green
    // set but blue still 0, no channel is mapped.
    if (params->tonemap_red_tex == 0 || params->tonemap_green_tex == 0 || params->tonemap_blue_tex == 0)
        return;
    launchOverPixels(&_postprocessingTonemapRgb, width * height, stream, image, width * height,
                     params->tonemap_red_tex, params->tonemap_green_tex, params->tonemap_blue_tex,
                     params->exposure);
}

void OverlayMul::apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
                       const PostprocessingParams* params) {
    applyOverlay<&_postprocessingOverlayMul>(image, width, height, stream, params->overlay_mul_tex);
}

void OverlayAdd::apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
                       const PostprocessingParams* params) {
    applyOverlay<&_postprocessingOverlayAdd>(image, width, height, stream, params->overlay_add_tex);
}

// The case numbers repeat what each class returns from kind() and must stay in step with it. The
// result is never null: 0, 1 or 99 all give a levels stage.
std::unique_ptr<Postprocessing> makeCorrectionStage(uint32_t kind) {
    switch (kind) {
    case 2: return std::make_unique<GammaCorrection>();
    case 3: return std::make_unique<TonemapGrayCorrection>();
    case 4: return std::make_unique<TonemapRgbCorrection>();
    case 5: return std::make_unique<OverlayMul>();
    case 6: return std::make_unique<OverlayAdd>();
    default: return std::make_unique<LevelsCorrection>();
    }
}

}  // namespace quillray
