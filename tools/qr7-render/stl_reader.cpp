/*
 * Reads an STL file, binary or ASCII, into an indexed triangle mesh. readStl() loads all bytes and
 * picks the format, by size first and then by the leading word. Either reader feeds its triangles
 * to a VertexWelder, which gives equal positions one shared index, and takes the mesh from it at
 * the end. Facet normals in the file are skipped.
 */
#include "stl_reader.h"

#include "mesh_file.h"
#include "number_text.h"
#include "scene_error.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace qr7render {

namespace {

// 80 bytes of header and 4 of triangle count.
constexpr size_t kBinaryHeaderBytes = 84;
constexpr size_t kBinaryTriangleBytes = 50;

using Position = std::array<float, 3>;

// Corners welded by position; -0 and +0 are the same position.
class VertexWelder {
public:
    explicit VertexWelder(const std::filesystem::path& file) : m_file(file) {}

    void addTriangle(const Position& a, const Position& b, const Position& c) {
        // The count includes the triangle about to be added, so the check comes before the mesh
        // grows.
        checkElementCount(m_file, m_mesh.faces.size() / 3 + 1, "triangles");
        for (const Position& corner : {a, b, c})
            m_mesh.faces.push_back(vertexAt(corner));
    }

    // Moves the mesh out, so it has to be the last call on a welder.
    TriangleMesh take() { return std::move(m_mesh); }

private:
    uint32_t vertexAt(Position position) {
        for (float& value : position) {
            // Tested before the lookup, because a NaN has no place in the ordering of the map.
            if (!std::isfinite(value))
                throw SceneError(m_file.string(), "vertex " + std::to_string(m_mesh.vertices.size() / 3) +
                                                      " is not finite");
            value += 0.0f;
        }
        // A new vertex gets the number of those stored: with 6 floats in the mesh, the next index
        // is 2. A known position keeps its first index.
        const auto [entry, added] = m_indices.try_emplace(position, static_cast<uint32_t>(m_mesh.vertices.size() / 3));
        if (added)
            m_mesh.vertices.insert(m_mesh.vertices.end(), position.begin(), position.end());
        return entry->second;
    }

    std::filesystem::path m_file;
    std::map<Position, uint32_t> m_indices;
    TriangleMesh m_mesh;
};

// Independent of the machine's byte order: the bytes 01 02 00 00 give 0x0201, or 513.
uint32_t littleEndianWord(const char* bytes) {
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = word << 8 | static_cast<unsigned char>(bytes[i]);
    return word;
}

float littleEndianFloat(const char* bytes) {
    const uint32_t bits = littleEndianWord(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool isBinary(const std::string& bytes) {
    if (bytes.size() < kBinaryHeaderBytes)
        return false;
    // 64 bits keep the product below from overflowing. Two triangles need exactly 84 + 2 * 50 =
    // 184 bytes.
    const uint64_t count = littleEndianWord(bytes.data() + 80);
    return bytes.size() == kBinaryHeaderBytes + count * kBinaryTriangleBytes;
}

TriangleMesh readBinary(const std::filesystem::path& file, const std::string& bytes) {
    VertexWelder welder(file);
    // isBinary() has matched the size exactly, so the last record ends where the file does.
    for (size_t offset = kBinaryHeaderBytes; offset < bytes.size(); offset += kBinaryTriangleBytes) {
        std::array<Position, 3> corners;
        // The first 12 bytes of a record are the normal; z of the second corner is at 12 + 12 + 8
        // = 32.
        for (size_t corner = 0; corner < 3; ++corner)
            for (size_t axis = 0; axis < 3; ++axis)
                corners[corner][axis] = littleEndianFloat(bytes.data() + offset + 12 + 12 * corner + 4 * axis);
        welder.addTriangle(corners[0], corners[1], corners[2]);
    }
    return welder.take();
}

// "vertex x y z" lines between "outer loop" and "endloop"; facets of more than three vertices
// become a fan. Everything else is skipped.
TriangleMesh readAscii(const std::filesystem::path& file, const std::string& bytes) {
    VertexWelder welder(file);
    std::istringstream words(bytes);
    std::vector<Position> facet;
    for (std::string word; words >> word;) {
        if (word == "vertex") {
            Position position;
            for (float& value : position) {
                std::string number;
                words >> number;
                const auto parsed = parseNumberText(number);
                if (!parsed)
                    throw SceneError(file.string(), "bad STL vertex coordinate '" + number + "'");
                value = static_cast<float>(*parsed);
            }
            facet.push_back(position);
        } else if (word == "endloop") {
            if (facet.size() < 3)
                throw SceneError(file.string(), "an STL facet needs at least three vertices");
            // Four vertices give the triangles 0 1 2 and 0 2 3.
            for (size_t i = 1; i + 1 < facet.size(); ++i)
                welder.addTriangle(facet[0], facet[i], facet[i + 1]);
            facet.clear();
        }
    }
    return welder.take();
}

}  // namespace

TriangleMesh readStl(const std::filesystem::path& file) {
    const std::string bytes = readMeshBytes(file);
    // Size goes first, since a binary header may start with "solid" too.
    if (isBinary(bytes))
        return readBinary(file, bytes);
    if (bytes.compare(0, 5, "solid") != 0)
        throw SceneError(file.string(), "not an STL file: binary STL files are 84 bytes and 50 a triangle, and ASCII "
                                        "ones start with 'solid'");
    return readAscii(file, bytes);
}

}  // namespace qr7render
