// An OptiX denoiser on the CPU device: the LDR model with the guides it was created for. It holds
// no memory of its own (state and scratch are the caller's) and never changes after creation, so
// any number of threads may use it at once with their own state and scratch.
#pragma once

#include "context/device_context.h"

#include <qr7cpu/optix.h>

#include <memory>

namespace qr7cpu::optix {

class Denoiser {
public:
    Denoiser(std::shared_ptr<DeviceContext> context, const OptixDenoiserOptions& guides)
        : m_context(std::move(context)), m_albedoGuide(guides.guideAlbedo != 0),
          m_normalGuide(guides.guideNormal != 0) {}
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    DeviceContext& context() const { return *m_context; }
    bool albedoGuide() const { return m_albedoGuide; }
    bool normalGuide() const { return m_normalGuide; }

    // What optixDenoiserComputeMemoryResources reports for outputs of width x height pixels.
    OptixDenoiserSizes sizes(unsigned width, unsigned height) const;

    // Scratch bytes an invocation on an input of width x height pixels needs.
    size_t scratchBytes(unsigned width, unsigned height) const;

private:
    const std::shared_ptr<DeviceContext> m_context;
    const bool m_albedoGuide;
    const bool m_normalGuide;
};

}  // namespace qr7cpu::optix
