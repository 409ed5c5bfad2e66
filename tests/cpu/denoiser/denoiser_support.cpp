/*
 * Moves float4 images to and from device memory and drives one OptiX denoiser through its whole
 * life. A run creates the handle, asks for the memory sizes, allocates state and scratch and sets
 * the denoiser up, in that order; each invocation then reuses that memory. `denoise` wraps this
 * for whole images: it uploads the image and guides, invokes, and downloads the output. Failures
 * in these helpers are recorded as test expectations, except that `invoke` hands its result to the
 * caller.
 */
#include "denoiser_support.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

namespace qr7test {
DeviceImage::DeviceImage(unsigned width, unsigned height)
    : m_width(width), m_height(height), m_buffer(size_t(width) * height * sizeof(float4)) {}

// The buffer's size comes from width and height but the upload's from the vector, so the two must
// agree.
DeviceImage::DeviceImage(unsigned width, unsigned height, const std::vector<float4>& pixels)
    : DeviceImage(width, height) {
    m_buffer.upload(pixels.data(), pixels.size() * sizeof(float4));
}

OptixImage2D DeviceImage::image() const {
    return {m_buffer.address(), m_width, m_height, unsigned(m_width * sizeof(float4)), unsigned(sizeof(float4)),
            OPTIX_PIXEL_FORMAT_FLOAT4};
}

OptixImage2D DeviceImage::window(unsigned x, unsigned y, unsigned width, unsigned height) const {
    OptixImage2D part = image();
    // Only the start moves; the row stride stays that of the whole image. In an image 256 wide,
    // (96, 72) is pixel 18528, or byte 296448. Nothing checks that the window lies inside the
    // image.
    part.data += (size_t(y) * m_width + x) * sizeof(float4);
    part.width = width;
    part.height = height;
    return part;
}

std::vector<float4> DeviceImage::download() const {
    std::vector<float4> pixels(size_t(m_width) * m_height);
    EXPECT_EQ(cudaMemcpy(pixels.data(), reinterpret_cast<const void*>(m_buffer.address()),
                         pixels.size() * sizeof(float4), cudaMemcpyDeviceToHost),
              cudaSuccess);
    return pixels;
}

// State and scratch start at size 0 because their sizes are known only once the denoiser exists.
// Scratch is sized without overlap, so width and height must already include any border a tile's
// input has.
DenoiserRun::DenoiserRun(const Context& context, Guides guides, unsigned width, unsigned height)
    : m_guides(guides), m_width(width), m_height(height), m_state(0), m_scratch(0) {
    const OptixDenoiserOptions options{guides.albedo, guides.normal};
    EXPECT_EQ(optix().optixDenoiserCreate(context.handle(), OPTIX_DENOISER_MODEL_KIND_LDR, &options, &m_handle),
              OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDenoiserComputeMemoryResources(m_handle, width, height, &m_sizes), OPTIX_SUCCESS);
    m_state = DeviceBuffer(m_sizes.stateSizeInBytes);
    m_scratch = DeviceBuffer(m_sizes.withoutOverlapScratchSizeInBytes);
    EXPECT_EQ(optix().optixDenoiserSetup(m_handle, nullptr, width, height, m_state.address(), m_state.bytes(),
                                         m_scratch.address(), m_scratch.bytes()),
              OPTIX_SUCCESS);
}

// The handle goes first; the state and scratch members are destroyed after this body.
DenoiserRun::~DenoiserRun() { optix().optixDenoiserDestroy(m_handle); }

OptixResult DenoiserRun::invoke(const OptixImage2D& input, const OptixImage2D& output,
                                const OptixDenoiserGuideLayer& guides, float blendFactor, unsigned offsetX,
                                unsigned offsetY) const {
    OptixDenoiserParams params{};
    params.blendFactor = blendFactor;
    OptixDenoiserLayer layer{};
    layer.input = input;
    layer.output = output;
    return optix().optixDenoiserInvoke(m_handle, nullptr, &params, m_state.address(), m_state.bytes(), &guides,
                                       &layer, 1, offsetX, offsetY, m_scratch.address(), m_scratch.bytes());
}

std::vector<float4> DenoiserRun::denoise(const std::vector<float4>& image, const SyntheticScene& scene,
                                         float blendFactor) const {
    const DeviceImage input(m_width, m_height, image), output(m_width, m_height);
    const DeviceImage albedo(m_width, m_height, scene.albedo), normal(m_width, m_height, scene.normal);
    OptixDenoiserGuideLayer guides{};
    // A guide the run was not created for keeps its zeroed descriptor, although both guides are
    // uploaded.
    if (m_guides.albedo)
        guides.albedo = albedo.image();
    if (m_guides.normal)
        guides.normal = normal.image();
    EXPECT_EQ(invoke(input.image(), output.image(), guides, blendFactor), OPTIX_SUCCESS);
    return output.download();
}

}  // namespace qr7test
