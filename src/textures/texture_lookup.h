// Resolving a texture id into the texture object of one device.
#pragma once

#include "foundation/exception.h"
#include "render/device_state.h"

#include <cstdint>

namespace quillray {

// Id 0 means "no texture" and gives 0; an id the device does not hold throws `missingMessage`.
inline TextureObject samplerOf(const DeviceState& state, uint32_t textureId, const char* missingMessage) {
    if (textureId == 0)
        return 0;
    const auto it = state.textures.find(textureId);
    if (it == state.textures.end())
        throw sutil::Exception(missingMessage);
    return it->second.sampler();
}

}  // namespace quillray
