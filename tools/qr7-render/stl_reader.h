// A reader of STL files, binary or ASCII. A binary file is one whose size is that of the triangle
// count in its header (84 + 50 bytes a triangle); any other file that starts with "solid" is
// ASCII. Facet normals are not read: they are the triangles' own, which the geometry gives, and
// many writers leave them zero. Corners at the same position become one vertex, in the order
// they first appear, so the mesh is connected as the OBJ or PLY file of the same shape is.
#pragma once

#include "obj_reader.h"

#include <filesystem>

namespace qr7render {

TriangleMesh readStl(const std::filesystem::path& file);

}  // namespace qr7render
