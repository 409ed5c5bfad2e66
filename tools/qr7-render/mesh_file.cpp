/*
 * Picks a reader by the file's extension and holds its result to the rules the rest of the program
 * relies on. readMeshFile looks the extension up in a table, calls the reader found there and
 * passes the mesh through checkMesh; a name outside the table goes to readObj, whose result is
 * returned as it is. readMeshBytes and checkElementCount apply the size limits.
 */
#include "mesh_file.h"

#include "gltf_reader.h"
#include "input_file.h"
#include "ply_reader.h"
#include "scene_error.h"
#include "stl_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <map>

namespace qr7render {

namespace {

// ".PLY" becomes ".ply". A name without an extension gives an empty string, which is not in the
// table and so means OBJ.
std::string lowerExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The position in the flat array is divided by `components` to name the element: a bad value at
// position 7 of the vertices is reported as vertex 2, counted from 0. An empty array passes, so a
// mesh may lack normals or texture coordinates.
void checkFinite(const std::filesystem::path& file, const std::vector<float>& values, size_t components,
                 const char* what) {
    const auto bad = std::find_if(values.begin(), values.end(), [](float value) { return !std::isfinite(value); });
    if (bad != values.end())
        throw SceneError(file.string(), std::string(what) + " " +
                                            std::to_string(std::distance(values.begin(), bad) / components) +
                                            " is not finite");
}

}  // namespace

TriangleMesh readMeshFile(const std::filesystem::path& file) {
    const std::string extension = lowerExtension(file);
    using Reader = TriangleMesh (*)(const std::filesystem::path&);
    static const std::map<std::string, Reader> readers = {
        {".ply", readPly}, {".stl", readStl}, {".gltf", readGltf}, {".glb", readGltf}};
    const auto reader = readers.find(extension);
    if (reader == readers.end())
        return readObj(file);
    TriangleMesh mesh = reader->second(file);
    checkMesh(file, mesh);
    return mesh;
}

std::string readMeshBytes(const std::filesystem::path& file) {
    std::ifstream in = openToRead(file, "file", {}, std::ios::in | std::ios::binary);
    const uintmax_t size = regularFileSize(file);
    // Compared before the string is allocated, so an oversized file costs no memory.
    if (size > kMaxMeshFileBytes)
        throw SceneError(file.string(), "the file is " + std::to_string(size) +
                                            " bytes, more than a mesh file may be (" +
                                            std::to_string(kMaxMeshFileBytes) + ")");
    std::string bytes(static_cast<size_t>(size), '\0');
    // A read that ends early sets the stream's fail state, so a file that shrank after it was
    // measured is refused and not padded with zeros.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw SceneError(file.string(), "cannot read the file");
    return bytes;
}

void checkMesh(const std::filesystem::path& file, const TriangleMesh& mesh) {
    if (mesh.faces.empty())
        throw SceneError(file.string(), "the mesh has no triangles");
    checkFinite(file, mesh.vertices, 3, "vertex");
    checkFinite(file, mesh.normals, 3, "normal");
    checkFinite(file, mesh.uvs, 2, "texture coordinate");
    const size_t vertexCount = mesh.vertices.size() / 3;
    // Faces are a flat list, three indices to a triangle, so a bad entry at position 7 belongs to
    // triangle 2. With 4 vertices the highest index allowed is 3.
    const auto bad = std::find_if(mesh.faces.begin(), mesh.faces.end(),
                                  [vertexCount](uint32_t index) { return index >= vertexCount; });
    if (bad != mesh.faces.end())
        throw SceneError(file.string(), "triangle " + std::to_string(std::distance(mesh.faces.begin(), bad) / 3) +
                                            " names vertex " + std::to_string(*bad) + ", but there are " +
                                            std::to_string(vertexCount) + " vertices");
}

void checkElementCount(const std::filesystem::path& file, size_t count, const char* what) {
    // A count equal to the limit, 67108864, still passes.
    if (count > kMaxMeshElements)
        throw SceneError(file.string(), "more than " + std::to_string(kMaxMeshElements) + " " + what);
}

}  // namespace qr7render
