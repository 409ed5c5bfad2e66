// Triangle meshes from the files a scene names: OBJ by its own reader, PLY, STL and glTF by
// theirs. Meshes from these files are bounded (file size, vertex and triangle counts) and checked
// (finite values, indices within the vertices) before they reach the library.
#pragma once

#include "obj_reader.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qr7render {

constexpr uintmax_t kMaxMeshFileBytes = uintmax_t{1} << 28;  // 256 MiB
constexpr size_t kMaxMeshElements = size_t{1} << 26;         // vertices, and triangles

// The mesh in `file`, read by the reader its extension names (".ply", ".stl", ".gltf", ".glb", in
// any case); any
// other name is read as an OBJ file.
TriangleMesh readMeshFile(const std::filesystem::path& file);

// The bytes of a mesh file, refused beyond kMaxMeshFileBytes.
std::string readMeshBytes(const std::filesystem::path& file);

// Refuses a mesh without triangles, non-finite values and indices beyond the vertices.
void checkMesh(const std::filesystem::path& file, const TriangleMesh& mesh);

// Refuses a count of vertices or triangles beyond kMaxMeshElements.
void checkElementCount(const std::filesystem::path& file, size_t count, const char* what);

}  // namespace qr7render
