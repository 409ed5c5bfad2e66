// The OptiX AI denoiser (LDR model) as the chain's front stage, guided by the albedo and normal
// images the gather produces.
//
// The model works on display-referred values, so the stage applies exposure and gamma itself and
// clamps to [0, 1]; its result replaces both the gamma stage and the raw image. The first four
// frames are too noisy to denoise: they get exposure and gamma only.
#pragma once

#include "foundation/optix_api.h"
#include "postprocessing/postprocessing.h"

namespace quillray {

class Denoiser final : public Postprocessing {
public:
    // Takes the primary device's context. Throws sutil::Exception when the HDR intensity, which
    // the denoiser recomputes before every invoke, cannot be allocated.
    explicit Denoiser(OptixDeviceContext context);
    // Release failures are reported on standard error; the remaining releases still run.
    ~Denoiser() override;

    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    uint32_t kind() const override { return 7; }
    void apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
               const PostprocessingParams* params) override;

    // The guides the OptiX denoiser is (or is about to be) created with, and the image size it
    // is set up for.
    const OptixDenoiserOptions& options() const { return m_options; }
    OptixDenoiser handle() const { return m_denoiser; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

private:
    // Destroys the OptiX denoiser when it was created for other guides; true when one is due for
    // creation.
    bool adoptGuides(const OptixDenoiserOptions& wanted);
    // A new input image for a new size; true when the size changed.
    bool resizeInput(uint32_t width, uint32_t height);
    void create();
    void setup(cudaStream_t stream);
    void invoke(float4* image, cudaStream_t stream, const PostprocessingParams& params);

    OptixDeviceContext m_context;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    float4* m_buffer = nullptr;  // the denoiser's input: the exposed, gamma-corrected, clamped image
    OptixDenoiserOptions m_options{};
    OptixDenoiser m_denoiser = nullptr;
    OptixDenoiserSizes m_sizesDenoiser{};
    OptixDenoiserParams m_paramsDenoiser{};
    CUdeviceptr m_d_stateDenoiser = 0;
    CUdeviceptr m_d_scratchDenoiser = 0;
    // Set by a creation or a new size, cleared by a successful setup: a failed setup is tried
    // again at the next frame instead of invoking a denoiser that was never set up.
    bool m_setupPending = false;
};

}  // namespace quillray
