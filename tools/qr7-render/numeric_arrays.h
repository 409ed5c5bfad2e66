// Numeric arrays of a scene: inline JSON (flat, or one inner array per element) or a file path
// (a .npy file, or raw little-endian float32 / uint32 for any other extension). The result is
// flat, `components` values per element.
#pragma once

#include "json_field.h"
#include "scene_files.h"

#include <cstdint>
#include <vector>

namespace qr7render {

std::vector<float> readFloats(const JsonField& field, size_t components, const SceneFiles& files);
std::vector<uint32_t> readIndices(const JsonField& field, size_t components, const SceneFiles& files);

}  // namespace qr7render
