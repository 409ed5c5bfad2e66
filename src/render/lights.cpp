// Lights, the miss program and the background texture of an instance.
#include "foundation/checks.h"
#include "programs/program_name.h"
#include "programs/ptx_lookup.h"
#include "render/path_tracer.h"

namespace quillray {

// A null pointer clears the lights whatever `count` says. The list is only stored here; the flags
// leave the device copies and the emitters to be renewed later.
void PathTracer::setupLights(const LightData* lights, uint32_t count) {
    _lights.assign(lights, lights + (lights ? count : 0));
    m_accumFrames = 0;
    m_flags.m_lights_dirty = m_flags.m_emitters_dirty = true;
}

void PathTracer::uploadLights(DeviceState& state) {
    setDevice(state);
    // clang-format off
    if (state.params.light_count != _lights.size()) {
        // The buffer is replaced only when the count changes; the same number of lights is copied
        // over the old ones. Going from 3 to 0 frees it and leaves a null pointer.
        if (state.params.lights) {
            CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.params.lights)));
            state.params.lights = nullptr;
        }
        if (!_lights.empty())
            CUDA_CHECK(cudaMalloc(reinterpret_cast<void**>(&state.params.lights), sizeof(LightData)* _lights.size()));
        state.params.light_count = static_cast<uint32_t>(_lights.size());
    }
    if (!_lights.empty())
        CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(state.params.lights), _lights.data(), sizeof(LightData) * _lights.size(), cudaMemcpyHostToDevice, state.stream ));
    // clang-format on
}

bool PathTracer::setMissProgram(const std::string& name) {
    const std::optional<ProgramName> split = splitProgramName(name);
    // A name that does not split is refused before anything changes, so the current miss program
    // stays.
    if (!split)
        return false;
    m_miss.file = split->file;
    m_miss.ptx = loadPtx(split->file);
    m_miss.entry = split->entry;
    m_miss.changed = true;
    m_accumFrames = 0;
    m_flags.m_miss_dirty = m_flags.m_pipeline_dirty = m_flags.m_sbt_dirty = true;
    return true;
}

void PathTracer::setBackgroundTexture(uint32_t textureId) {
    for (DeviceState& state : m_states) {
        // Looked up per device, because a texture object is valid only on the device that created
        // it. No dirty flag is needed: runSubframes uploads the whole of state.params for each
        // subframe.
        const auto it = state.textures.find(textureId);
        if (it == state.textures.end())
            throw sutil::Exception("Background texture not found.");
        state.params.bg_tex = it->second.sampler();
        state.background_tex_id = textureId;
    }
    m_accumFrames = 0;
}

}  // namespace quillray
