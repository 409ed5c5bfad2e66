// The CPU device's OptiX denoiser, called through the function table of the libqr7optix the
// library loads, as the library's denoiser stage calls it: the LDR model, one layer, the whole
// image as one tile, alpha copied.
#pragma once

#include <qr7cpu/optix.h>
#include <qr7cpu/vector_types.h>

#include <cstdint>
#include <vector>

namespace qr7bench {

using qr7cpu::float4;

struct GuideSet {
    const char* name;
    bool albedo;
    bool normal;
};

inline constexpr GuideSet kGuideSets[] = {
    {"none", false, false}, {"albedo", true, false}, {"albedo+normal", true, true}};

// A float4 image in device memory.
class DeviceImage {
public:
    DeviceImage(uint32_t width, uint32_t height);
    ~DeviceImage();
    DeviceImage(const DeviceImage&) = delete;
    DeviceImage& operator=(const DeviceImage&) = delete;

    void upload(const std::vector<float4>& pixels) const;
    std::vector<float4> download() const;
    qr7cpu::OptixImage2D image() const;

private:
    uint32_t m_width;
    uint32_t m_height;
    void* m_pixels = nullptr;
};

struct DenoiserInputs {
    const DeviceImage& colour;
    const DeviceImage& albedo;
    const DeviceImage& normal;
};

// A denoiser for one guide set, set up for one image size.
class GuidedDenoiser {
public:
    GuidedDenoiser(const GuideSet& guides, uint32_t width, uint32_t height);
    ~GuidedDenoiser();
    GuidedDenoiser(const GuidedDenoiser&) = delete;
    GuidedDenoiser& operator=(const GuidedDenoiser&) = delete;

    const GuideSet& guides() const { return m_guides; }

    // One optixDenoiserInvoke into `output`; the guides the set does not use are not passed.
    void invoke(const DenoiserInputs& inputs, const DeviceImage& output) const;
    // The median time of `repetitions` invocations, in milliseconds.
    double medianMilliseconds(const DenoiserInputs& inputs, const DeviceImage& output, unsigned repetitions) const;

private:
    GuideSet m_guides;
    qr7cpu::OptixDenoiser m_denoiser = nullptr;
    qr7cpu::OptixDenoiserSizes m_sizes{};
    void* m_state = nullptr;
    void* m_scratch = nullptr;
};

}  // namespace qr7bench
