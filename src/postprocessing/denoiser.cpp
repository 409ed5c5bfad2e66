/*
 * Turns the accumulated image into a denoised display image, in place, as queued GPU work. While
 * few frames are accumulated, a kernel only applies exposure and gamma to the image itself. After
 * that the kernel writes to m_buffer, and OptiX denoises from there back into the image. The OptiX
 * denoiser and its buffers are made inside apply when guides or size call for it, in the order
 * guides, size, creation, setup, kernel, invoke. m_setupPending carries an unfinished setup over
 * to the next frame.
 */
#include "postprocessing/denoiser.h"

#include "foundation/checks.h"
#include "postprocessing/pixel_launch.h"
#include "postprocessing_kernels.h"

#include <array>
#include <iostream>

namespace quillray {
namespace {

// Frames accumulated before the image is worth denoising.
constexpr uint32_t kFramesBeforeDenoising = 4;

// An albedo guide whenever there is an albedo image; a normal guide only beside it.
OptixDenoiserOptions guidesOf(const PostprocessingParams& params) {
    OptixDenoiserOptions options{};
    options.guideAlbedo = params.d_albedo ? 1 : 0;
    options.guideNormal = params.d_albedo && params.d_normal ? 1 : 0;
    return options;
}

bool operator==(const OptixDenoiserOptions& a, const OptixDenoiserOptions& b) {
    return a.guideAlbedo == b.guideAlbedo && a.guideNormal == b.guideNormal;
}

// A dense float RGBA image in device memory.
OptixImage2D float4Image(const float4* pixels, uint32_t width, uint32_t height) {
    OptixImage2D image{};
    image.data = reinterpret_cast<CUdeviceptr>(pixels);
    image.width = width;
    image.height = height;
    // Rows follow each other without padding: at 16 bytes a pixel, a width of 1920 gives a stride
    // of 30720 bytes.
    image.rowStrideInBytes = static_cast<unsigned int>(sizeof(float4)) * width;
    image.pixelStrideInBytes = static_cast<unsigned int>(sizeof(float4));
    image.format = OPTIX_PIXEL_FORMAT_FLOAT4;
    return image;
}

// A release step of the destructor: a failure is reported and does not stop the others.
template <class Step>
void releaseStep(Step&& step) noexcept {
    try {
        step();
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::flush;
    }
}

}  // namespace

Denoiser::Denoiser(OptixDeviceContext context) : m_context(context) {
    m_paramsDenoiser.denoiseAlpha = OPTIX_DENOISER_ALPHA_MODE_COPY;
    m_paramsDenoiser.hdrAverageColor = 0;
    const float intensity = 1.0f;
    // clang-format off
    CUDA_CHECK((cudaError)cuMemAlloc(&m_paramsDenoiser.hdrIntensity, sizeof(float)));
    try {
        CUDA_CHECK(cudaMemcpy(reinterpret_cast<void*>(m_paramsDenoiser.hdrIntensity), &intensity, sizeof(float), cudaMemcpyHostToDevice));
    } catch (...) {
        cuMemFree(m_paramsDenoiser.hdrIntensity);  // a destructor does not run for a failed construction
        throw;
    }
    // clang-format on
}

Denoiser::~Denoiser() {
    // clang-format off
    releaseStep([&] { CUDA_CHECK(cudaFree(reinterpret_cast<void*>(m_buffer))); });
    releaseStep([&] { CUDA_CHECK((cudaError)cuMemFree(m_paramsDenoiser.hdrIntensity)); });
    releaseStep([&] { CUDA_CHECK((cudaError)cuMemFree(m_d_scratchDenoiser)); });
    releaseStep([&] { CUDA_CHECK((cudaError)cuMemFree(m_d_stateDenoiser)); });
    if (m_denoiser)
        releaseStep([&] { OPTIX_CHECK(optixDenoiserDestroy(m_denoiser)); });
    // clang-format on
}

void Denoiser::apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
                     const PostprocessingParams* params) {
    const uint32_t count = width * height;
    const float inverseGamma = 1.0f / params->gamma;
    // Counts 0 to 3 take this path and 4 is the first to be denoised. Nothing is allocated here,
    // so a new size reaches m_buffer only with the first denoised frame.
    if (params->frame_count < kFramesBeforeDenoising) {
        launchOverPixels(&_postprocessingGamma, count, stream, image, count, inverseGamma, params->exposure);
        return;
    }
    // Keeps a size of zero away from the allocation and from the OptiX setup.
    if (count == 0)
        return;
    // Guides come first: a mismatch leaves m_denoiser null, so if the resize or the creation below
    // throws, the next frame finds creation due again.
    const bool creationDue = adoptGuides(guidesOf(*params));
    if (resizeInput(width, height))
        m_setupPending = true;
    if (creationDue) {
        create();
        m_setupPending = true;
    }
    if (m_setupPending)
        setup(stream);
    // Reads the image and writes m_buffer. The invoke reads m_buffer on the same stream, so it
    // runs after this kernel without a wait on the host.
    launchOverPixels(&_postprocessingGammaDenoiser, count, stream, image, m_buffer, count, inverseGamma,
                     params->exposure);
    invoke(image, stream, *params);
}

bool Denoiser::adoptGuides(const OptixDenoiserOptions& wanted) {
    // A null handle counts as due even when the guides match, which covers the first denoised
    // frame and a failed creation.
    if (m_denoiser && wanted == m_options)
        return false;
    if (m_denoiser) {
        // clang-format off
        OPTIX_CHECK(optixDenoiserDestroy(m_denoiser));
        // clang-format on
        m_denoiser = nullptr;
    }
    m_options = wanted;
    return true;
}

bool Denoiser::resizeInput(uint32_t width, uint32_t height) {
    if (width == m_width && height == m_height)
        return false;
    m_width = width;
    m_height = height;
    // clang-format off
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(m_buffer)));
    // Cleared before the allocation, so a failure leaves no freed address for the destructor to
    // free again.
    m_buffer = nullptr;
    try {
        CUDA_CHECK(cudaMalloc(reinterpret_cast<void**>(&m_buffer), sizeof(float4)* m_width* m_height));
    } catch (...) {
        m_width = m_height = 0;  // no input image: the next frame allocates again
        throw;
    }
    // clang-format on
    return true;
}

void Denoiser::create() {
    // clang-format off
    OPTIX_CHECK(optixDenoiserCreate(m_context, OPTIX_DENOISER_MODEL_KIND_LDR, &m_options, &m_denoiser));
    // clang-format on
}

// The sizes depend on the denoiser's guides and on the image size, so both buffers are replaced
// whenever either changes.
void Denoiser::setup(cudaStream_t stream) {
    m_sizesDenoiser = {};
    // The whole image is one tile: scratch without overlap is enough.
    // clang-format off
    OPTIX_CHECK(optixDenoiserComputeMemoryResources(m_denoiser, m_width, m_height, &m_sizesDenoiser));
    CUDA_CHECK((cudaError)cuMemFree(m_d_stateDenoiser));
    // Zero until the allocation succeeds, so that a retry or the destructor does not free the old
    // address twice. The scratch buffer below follows the same pattern.
    m_d_stateDenoiser = 0;
    CUDA_CHECK((cudaError)cuMemAlloc(&m_d_stateDenoiser, m_sizesDenoiser.stateSizeInBytes));
    CUDA_CHECK((cudaError)cuMemFree(m_d_scratchDenoiser));
    m_d_scratchDenoiser = 0;
    CUDA_CHECK((cudaError)cuMemAlloc(&m_d_scratchDenoiser, m_sizesDenoiser.withoutOverlapScratchSizeInBytes));
    OPTIX_CHECK(optixDenoiserSetup(m_denoiser, stream, m_width, m_height, m_d_stateDenoiser, m_sizesDenoiser.stateSizeInBytes, m_d_scratchDenoiser, m_sizesDenoiser.withoutOverlapScratchSizeInBytes));
    // clang-format on
    m_setupPending = false;
}

// Measures the intensity of the input into hdrIntensity, then denoises with it. Both steps use the
// same scratch memory, one after the other on the stream.
void Denoiser::invoke(float4* image, cudaStream_t stream, const PostprocessingParams& params) {
    // The result goes straight into the instance's image: no copy back.
    std::array<OptixDenoiserLayer, 1> layers{};
    layers[0].input = float4Image(m_buffer, m_width, m_height);
    layers[0].output = float4Image(image, m_width, m_height);
    OptixDenoiserGuideLayer guideLayer{};
    if (m_options.guideAlbedo)
        guideLayer.albedo = float4Image(params.d_albedo, m_width, m_height);
    if (m_options.guideNormal)
        guideLayer.normal = float4Image(params.d_normal, m_width, m_height);
    // clang-format off
    OPTIX_CHECK(optixDenoiserComputeIntensity(m_denoiser, stream, &layers[0].input, m_paramsDenoiser.hdrIntensity, m_d_scratchDenoiser, m_sizesDenoiser.withoutOverlapScratchSizeInBytes));
    // Read from the settings at each invoke, so a new blend needs no new setup: 0 gives the
    // denoised image alone, 1 the input alone.
    m_paramsDenoiser.blendFactor = params.denoiser_blend;
    OPTIX_CHECK(optixDenoiserInvoke(m_denoiser, stream, &m_paramsDenoiser, m_d_stateDenoiser, m_sizesDenoiser.stateSizeInBytes, &guideLayer, layers.data(), static_cast<unsigned int>(layers.size()), 0, 0, m_d_scratchDenoiser, m_sizesDenoiser.withoutOverlapScratchSizeInBytes));
    // clang-format on
}

}  // namespace quillray
