// The instance's textures: one id, a copy on every device.
#include "render/path_tracer.h"

#include <algorithm>
#include <iostream>

namespace quillray {
namespace {

// Texture ids are process-wide and never reused; 0 names no texture.
uint32_t g_lastTextureId = 0;

}  // namespace

// Creates the texture on every device under one new id and returns it, or 0 on failure. A failed
// attempt still uses up its id.
uint32_t PathTracer::setupTexture(uint32_t width, uint32_t height, uint32_t bits, uint32_t channels, int addressMode,
                                  const void* data) {
    const uint32_t id = ++g_lastTextureId;
    // Out-of-range modes are clamped: -2 becomes 0 and 7 becomes 3.
    const auto mode = static_cast<uint32_t>(std::clamp(addressMode, 0, 3));
    try {
        for (DeviceState& state : m_states) {
            if (state.textures.count(id))
                continue;
            // Constructed in place in the map, because Texture can't be copied.
            Texture& texture = state.textures
                                   .try_emplace(id, static_cast<int>(width), static_cast<int>(height), bits,
                                                channels, mode, state.device_idx, state.stream)
                                   .first->second;
            texture.setDevice();
            texture.create(data);
        }
        return id;
    } catch (const sutil::Exception& error) {
        std::cout << error.what() << std::endl;
        // Removes the copies already made, including the one that failed halfway, so no device
        // keeps an id that others lack.
        removeTexture(id);
        return 0;
    }
}

// Bits and channels stay as given to setupTexture, so data must have that same format. An unknown
// id returns false.
bool PathTracer::updateTexture(uint32_t textureId, uint32_t width, uint32_t height, const void* data) {
    try {
        for (DeviceState& state : m_states) {
            const auto it = state.textures.find(textureId);
            if (it == state.textures.end())
                return false;
            Texture& texture = it->second;
            texture.setDevice();
            if (static_cast<uint32_t>(texture.width()) == width && static_cast<uint32_t>(texture.height()) == height)
                texture.updateInPlace(data);
            else
                texture.recreate(static_cast<int>(width), static_cast<int>(height), data);
            // A recreated texture has a new sampler handle, which the next compile must hand out
            // again.
            if (texture.changed())
                m_flags.m_textures_dirty = true;
        }
        return true;
    } catch (const sutil::Exception& error) {
        std::cout << error.what() << std::endl;
        // A failed update drops the texture on every device, and its id is no longer valid.
        removeTexture(textureId);
        return false;
    }
}

void PathTracer::removeTexture(uint32_t textureId) noexcept {
    // Texture destructors report their own release failures.
    for (DeviceState& state : m_states)
        state.textures.erase(textureId);
}

}  // namespace quillray
