// A reader of the geometry of Wavefront OBJ files: vertex positions ("v") and faces ("f"), faces
// of more than three corners cut into a fan of triangles. Texture coordinates, normals, groups and
// materials are skipped. Malformed lines are refused with the file and line number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qr7render {

struct TriangleMesh {
    std::vector<float> vertices;  // 3 per vertex
    std::vector<uint32_t> faces;  // 3 vertex indices per triangle
};

TriangleMesh readObj(const std::filesystem::path& file);

}  // namespace qr7render
