// A reader of the geometry of Wavefront OBJ files: vertex positions ("v"), normals ("vn"),
// texture coordinates ("vt") and faces ("f"), faces of more than three corners cut into a fan of
// triangles. Groups, materials and everything else are skipped. Malformed lines are refused with
// the file and line number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qr7render {

// Normals and texture coordinates come with their own triangles of indices, as OBJ corners name
// them; both are empty unless every corner of every face names one.
struct TriangleMesh {
    std::vector<float> vertices;  // 3 per vertex
    std::vector<uint32_t> faces;  // 3 vertex indices per triangle
    std::vector<float> normals;   // 3 per normal
    std::vector<uint32_t> normalFaces;
    std::vector<float> uvs;  // 2 per texture coordinate; v = 0 is the texture's first (top) row
    std::vector<uint32_t> uvFaces;
};

TriangleMesh readObj(const std::filesystem::path& file);

}  // namespace qr7render
