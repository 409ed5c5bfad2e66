// The instance's host-visible images and their readback.
#include "render/path_tracer.h"

namespace quillray {

bool PathTracer::albedoNeeded() const {
    const uint32_t kind = m_postprocParams.active_denoiser_kind;
    return m_saveAlbedo || kind == 3 || kind == 7;
}

bool PathTracer::normalNeeded() const { return m_saveNormals || m_postprocParams.active_denoiser_kind == 7; }

void PathTracer::createOutputBuffers() {
    const DeviceState& primary = m_states.front();
    m_outputBuffer = std::make_unique<CUDAOutputBuffer<float4>>(primary.device_idx, primary.stream);
    m_albedoBuffer = std::make_unique<CUDAOutputBuffer<float4>>(primary.device_idx, primary.stream);
    m_normalBuffer = std::make_unique<CUDAOutputBuffer<float4>>(primary.device_idx, primary.stream);
    m_hitPosBuffer = std::make_unique<CUDAOutputBuffer<float4>>(primary.device_idx, primary.stream);
    m_idBuffer = std::make_unique<CUDAOutputBuffer<uint64_t>>(primary.device_idx, primary.stream);
}

bool PathTracer::setReadbackMode(uint32_t mode) {
    if (mode > 4)
        return false;
    const DeviceState& primary = m_states.front();
    std::unique_ptr<Readback> next = mode == 0 ? std::make_unique<ReadbackDummy>()
                                               : makeReadback(mode, primary.device_idx, primary.stream);
    m_readback = std::move(next);
    m_readback->resize(m_width, m_height);
    return true;
}

void* PathTracer::readbackOnDemand(uint32_t mode) {
    if (!m_readbackOnDemand || m_readbackOnDemand->mode() != mode) {
        m_readbackOnDemand.reset();
        const DeviceState& primary = m_states.front();
        m_readbackOnDemand = makeReadback(mode, primary.device_idx, primary.stream);
        if (!m_readbackOnDemand)
            return nullptr;
        m_readbackOnDemand->resize(m_width, m_height);
    }
    if (m_readbackOnDemand->width() != m_width || m_readbackOnDemand->height() != m_height)
        m_readbackOnDemand->resize(m_width, m_height);
    const float4* source = m_outputBuffer->devicePixels();
    syncAllDevices();
    setDevice(m_states.front());
    m_readbackOnDemand->readback(source);
    m_outputBuffer->unmap();
    return m_readbackOnDemand->hostPointer();
}

void PathTracer::resize(uint32_t width, uint32_t height) {
    m_width = width;
    m_height = height;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    m_readback->resize(width, height);
    m_outputBuffer->resize(w, h);
    m_hitPosBuffer->resize(w, h);
    m_idBuffer->resize(w, h);
    m_albedoBuffer->resize(albedoNeeded() ? w : 1, albedoNeeded() ? h : 1);
    m_normalBuffer->resize(normalNeeded() ? w : 1, normalNeeded() ? h : 1);
    for (DeviceState& state : m_states) {
        state.params.width = width;
        state.params.height = height;
        allocSampleBuffers(state, m_states.size());
    }
    m_accumFrames = 0;
}

}  // namespace quillray
