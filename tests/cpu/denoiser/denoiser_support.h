// What the denoiser tests share: images in device memory, and a denoiser created, sized and set
// up as the library does it, run through the function table of the linked OptiX layer.
#pragma once

#include "accel_support.h"
#include "synthetic_scene.h"

#include <qr7cpu/optix.h>

#include <optional>
#include <vector>

namespace qr7test {

// A float4 image in device memory.
class DeviceImage {
public:
    DeviceImage(unsigned width, unsigned height);
    DeviceImage(unsigned width, unsigned height, const std::vector<float4>& pixels);

    OptixImage2D image() const;
    // The part of width x height pixels from (x, y) on, with the whole image's row stride.
    OptixImage2D window(unsigned x, unsigned y, unsigned width, unsigned height) const;
    std::vector<float4> download() const;
    CUdeviceptr address() const { return m_buffer.address(); }

private:
    unsigned m_width;
    unsigned m_height;
    DeviceBuffer m_buffer;
};

struct Guides {
    bool albedo = false;
    bool normal = false;
};

// A denoiser with its state and scratch memory, set up for one image size.
class DenoiserRun {
public:
    DenoiserRun(const Context& context, Guides guides, unsigned width, unsigned height);
    ~DenoiserRun();
    DenoiserRun(const DenoiserRun&) = delete;
    DenoiserRun& operator=(const DenoiserRun&) = delete;

    OptixDenoiser handle() const { return m_handle; }
    const OptixDenoiserSizes& sizes() const { return m_sizes; }
    CUdeviceptr state() const { return m_state.address(); }
    CUdeviceptr scratch() const { return m_scratch.address(); }

    // optixDenoiserInvoke of one layer with the run's state and scratch.
    OptixResult invoke(const OptixImage2D& input, const OptixImage2D& output, const OptixDenoiserGuideLayer& guides,
                       float blendFactor = 0.0f, unsigned offsetX = 0, unsigned offsetY = 0) const;

    // Denoises the image with the scene's guides as the run was created for them.
    std::vector<float4> denoise(const std::vector<float4>& image, const SyntheticScene& scene,
                                float blendFactor = 0.0f) const;

private:
    Guides m_guides;
    unsigned m_width;
    unsigned m_height;
    OptixDenoiser m_handle = nullptr;
    OptixDenoiserSizes m_sizes{};
    DeviceBuffer m_state;
    DeviceBuffer m_scratch;
};

}  // namespace qr7test
