// The instance's host-visible images and their readback.
#include "render/path_tracer.h"

#include <string>

namespace quillray {

// Must agree with the switch in resizeAuxBuffers: wherever this returns true, the albedo buffer
// has to be at full image size there.
bool PathTracer::albedoNeeded() const {
    const uint32_t kind = m_postprocParams.active_denoiser_kind;
    return m_saveAlbedo || kind == 3 || kind == 7;
}

bool PathTracer::normalNeeded() const { return m_saveNormals || m_postprocParams.active_denoiser_kind == 7; }

// Gives each auxiliary buffer the image size if it is saved or the denoiser kind uses it, and 1 x
// 1 otherwise, which releases the large allocation but leaves a valid pointer. With nothing saved,
// kind 3 and 640 x 480, albedo gets 640 x 480 and normals 1 x 1. A buffer sized twice costs
// nothing, since resizing to the current size returns at once.
void PathTracer::resizeAuxBuffers(uint32_t width, uint32_t height) {
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (m_saveAlbedo)
        m_albedoBuffer->resize(w, h);
    if (m_saveNormals)
        m_normalBuffer->resize(w, h);
    switch (m_postprocParams.active_denoiser_kind) {
    case 3:
        m_albedoBuffer->resize(w, h);
        if (!m_saveNormals)
            m_normalBuffer->resize(1, 1);
        break;
    case 7:
        m_albedoBuffer->resize(w, h);
        m_normalBuffer->resize(w, h);
        break;
    default:
        if (!m_saveAlbedo)
            m_albedoBuffer->resize(1, 1);
        if (!m_saveNormals)
            m_normalBuffer->resize(1, 1);
    }
}

void PathTracer::setSaveState(bool& saveSwitch, bool save) {
    if (saveSwitch == save)
        return;
    // The switch is stored before the resize because resizeAuxBuffers reads the save flags to
    // choose the sizes.
    saveSwitch = save;
    resizeAuxBuffers(m_width, m_height);
    for (DeviceState& state : m_states)
        allocSampleBuffers(state, m_states.size());
}

bool PathTracer::readGeomIdAtPoint(uint32_t x, uint32_t y, uint32_t out[4]) {
    if (x >= m_width || y >= m_height)
        return false;
    // The entry packs three values: bits 0-29 the geometry id, bits 30-31 go to out[3] and bits
    // 32-63 to out[2]. For 0x00000005C0000007 that gives id 7, out[3] = 3 and out[2] = 5.
    const uint64_t entry = m_idBuffer->getHostPointer()[y * m_width + x];
    const uint32_t geometryId = static_cast<uint32_t>(entry & 0x3FFFFFFFu);
    const DeviceState& primary = m_states.front();
    // The kind stays 0 when the id is in none of the three maps; the call still returns true.
    uint32_t kind = 0;
    if (const auto mesh = primary.triangles.find(geometryId); mesh != primary.triangles.end())
        kind = mesh->second.kind();
    else if (const auto prims = primary.primitives.find(geometryId); prims != primary.primitives.end())
        kind = prims->second.kind();
    else if (const auto curve = primary.curves.find(geometryId); curve != primary.curves.end())
        kind = curve->second.kind();
    out[0] = geometryId;
    out[1] = kind;
    out[2] = static_cast<uint32_t>(entry >> 32);
    out[3] = static_cast<uint32_t>((entry >> 30) & 3u);
    return true;
}

// For a point outside the image `out` is left untouched. The host memory is read in place without
// waiting, so the device's writes must have finished before the call.
bool PathTracer::readHitPosAtPoint(uint32_t x, uint32_t y, float out[4]) {
    if (x >= m_width || y >= m_height)
        return false;
    const float4 p = m_hitPosBuffer->getHostPointer()[y * m_width + x];
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    out[3] = p.w;
    return true;
}

// The buffers start at 0 x 0 without pixel memory, which comes with the first resize. This must
// run before any resize, as the resizing code dereferences all five pointers.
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
    // The replacement is built before the old one is dropped, so an exception during its creation
    // leaves the current readback in use.
    std::unique_ptr<Readback> next = mode == 0 ? std::make_unique<ReadbackDummy>()
                                               : makeReadback(mode, primary.device_idx, primary.stream);
    m_readback = std::move(next);
    m_readback->resize(m_width, m_height);
    return true;
}

// Keeps one readback object between calls and replaces it only when the mode changes. The returned
// pointer comes from that object, so a later call with another mode invalidates it.
void* PathTracer::readbackOnDemand(uint32_t mode) {
    if (!m_readbackOnDemand || m_readbackOnDemand->mode() != mode) {
        // The old object is destroyed first, so the two do not hold their resources at the same
        // time.
        m_readbackOnDemand.reset();
        const DeviceState& primary = m_states.front();
        m_readbackOnDemand = makeReadback(mode, primary.device_idx, primary.stream);
        if (!m_readbackOnDemand)
            return nullptr;
        m_readbackOnDemand->resize(m_width, m_height);
    }
    // applySize does not touch this object, so a cached one may still have the size of an earlier
    // image.
    if (m_readbackOnDemand->width() != m_width || m_readbackOnDemand->height() != m_height)
        m_readbackOnDemand->resize(m_width, m_height);
    const float4* source = m_outputBuffer->devicePixels();
    syncAllDevices();
    setDevice(m_states.front());
    m_readbackOnDemand->readback(source);
    // The readback was created on the same stream as the output buffer, so waiting here also
    // finishes work it queued there before the host pointer is handed out.
    m_outputBuffer->unmap();
    return m_readbackOnDemand->hostPointer();
}

// Only zero is refused here; the upper limit is enforced by CUDAOutputBuffer::resize, where a
// width of 2^31 or more arrives as a negative int.
void checkImageSize(uint32_t width, uint32_t height) {
    if (width > 0 && height > 0)
        return;
    throw sutil::Exception("Image size " + std::to_string(width) + " x " + std::to_string(height) +
                           " not supported: width and height must be at least 1.");
}

void PathTracer::resize(uint32_t width, uint32_t height) {
    checkImageSize(width, height);
    // The old size is saved now because applySize overwrites m_width and m_height before anything
    // can fail.
    const uint32_t oldWidth = m_width, oldHeight = m_height;
    try {
        applySize(width, height);
    } catch (...) {
        restoreSize(oldWidth, oldHeight);
        throw;
    }
}

// After a failed resize: the previous size again, so the instance renders on. Should that fail
// too, the instance has no image until a resize succeeds (launches refuse it) and nothing reads
// past the buffers that did get their size.
void PathTracer::restoreSize(uint32_t width, uint32_t height) noexcept {
    try {
        // The failed call's error is reported already; later checks must not report it again.
        for (const DeviceState& state : m_states) {
            setDevice(state);
            cudaGetLastError();
        }
        applySize(width, height);
        return;
    } catch (const std::exception&) {
    }
    // With both at 0, the bounds checks in readGeomIdAtPoint and readHitPosAtPoint turn down every
    // point.
    m_width = m_height = 0;
    for (DeviceState& state : m_states)
        state.params.width = state.params.height = 0;
}

void PathTracer::applySize(uint32_t width, uint32_t height) {
    m_width = width;
    m_height = height;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    m_readback->resize(width, height);
    // When restoring, buffers that still have the old size return at once, while one whose
    // allocation failed has reset itself to 0 x 0 and is therefore allocated again.
    m_outputBuffer->resize(w, h);
    m_hitPosBuffer->resize(w, h);
    m_idBuffer->resize(w, h);
    resizeAuxBuffers(width, height);
    for (DeviceState& state : m_states) {
        state.params.width = width;
        state.params.height = height;
        allocSampleBuffers(state, m_states.size());
    }
    // Accumulation starts over at the new size, and also after a rollback, since restoreSize comes
    // through here.
    m_accumFrames = 0;
}

}  // namespace quillray
