// A reader of PLY files, ASCII or binary (either byte order): the vertex element's x, y, z and,
// when present, nx, ny, nz and texture coordinates (u v, s t, texture_u texture_v or
// texture_s texture_t), and the face element's vertex_indices (or vertex_index) lists, faces of
// more than three corners cut into a fan of triangles. Other elements and properties are skipped.
// Texture coordinates count v up from the image's bottom row, as OBJ does; they are turned over
// for the library.
#pragma once

#include "obj_reader.h"

#include <filesystem>

namespace qr7render {

TriangleMesh readPly(const std::filesystem::path& file);

}  // namespace qr7render
