// A reader of glTF 2.0 files, .gltf (JSON) and .glb (binary): the triangle primitives of every
// mesh the default scene places (the first scene without a default; every mesh once, unplaced,
// without scenes), each placed by its node's transform, merged into one mesh. Positions, normals
// (NORMAL) and texture coordinates (TEXCOORD_0) are float accessors; indices unsigned bytes,
// shorts or ints. Buffers must be embedded: data: URIs, or the .glb's own binary chunk; a buffer
// that names another file is refused, so a file reads nothing beside it. Normals and texture
// coordinates are kept when every primitive has them.
#pragma once

#include "obj_reader.h"

#include <filesystem>

namespace qr7render {

TriangleMesh readGltf(const std::filesystem::path& file);

}  // namespace qr7render
