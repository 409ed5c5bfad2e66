/*
 * Reads an OBJ file line by line into one triangle mesh. Positions, normals and texture
 * coordinates are appended as they appear, and each face resolves its corners against what has
 * been defined up to that line, so the order of lines matters. Two flags record whether every
 * corner so far named a normal and a texture coordinate; at the end, a kind that some corner
 * lacked is dropped as a whole. Errors are thrown with the current line number and end the
 * reading.
 */
#include "obj_reader.h"

#include "input_file.h"
#include "scene_error.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace qr7render {

namespace {

// The indices one face corner names, zero-based.
struct Corner {
    uint32_t vertex;
    std::optional<uint32_t> uv;
    std::optional<uint32_t> normal;
};

// Holds the state of one file's reading. parse() moves the mesh out, so a parser serves for one
// call.
class ObjParser {
public:
    explicit ObjParser(const std::filesystem::path& file) : m_file(file) {}

    TriangleMesh parse() {
        std::ifstream in = openToRead(m_file, "file");
        for (std::string line; std::getline(in, line);) {
            // Counted before the line is parsed, so that errors number lines from 1.
            ++m_line;
            parseLine(line);
        }
        // One corner without a normal is enough to drop them all, including the index triangles
        // gathered before that corner was met.
        if (!m_everyCornerHasNormal) {
            m_mesh.normals.clear();
            m_mesh.normalFaces.clear();
        }
        if (!m_everyCornerHasUv) {
            m_mesh.uvs.clear();
            m_mesh.uvFaces.clear();
        }
        return std::move(m_mesh);
    }

private:
    void parseLine(const std::string& line) {
        std::istringstream words(line);
        std::string keyword;
        // A blank line leaves the keyword empty and matches nothing below. A carriage return at
        // the line's end counts as white space.
        words >> keyword;
        if (keyword == "v")
            parseNumbers(words, 3, m_mesh.vertices, "a vertex needs three finite coordinates");
        else if (keyword == "vn")
            parseNumbers(words, 3, m_mesh.normals, "a normal needs three finite coordinates");
        else if (keyword == "vt")
            parseUv(words);
        else if (keyword == "f")
            parseFace(words);
    }

    // Appends exactly `count` numbers or throws. Further words stay unread, so a fourth number
    // after "v" is ignored.
    void parseNumbers(std::istringstream& words, size_t count, std::vector<float>& values, const char* message) {
        for (size_t i = 0; i < count; ++i) {
            float value;
            if (!(words >> value) || !std::isfinite(value))
                fail(message);
            values.push_back(value);
        }
    }

    // OBJ counts v up from the image's bottom row; the library's textures start at the top row.
    void parseUv(std::istringstream& words) {
        parseNumbers(words, 2, m_mesh.uvs, "a texture coordinate needs two finite numbers");
        // Relies on v having just been appended last: 0.25 becomes 0.75.
        m_mesh.uvs.back() = 1.0f - m_mesh.uvs.back();
    }

    void parseFace(std::istringstream& words) {
        std::vector<Corner> corners;
        for (std::string corner; words >> corner;)
            corners.push_back(parseCorner(corner));
        if (corners.size() < 3)
            fail("a face needs at least three corners");
        // Corners 0 1 2 3 give the triangles 0 1 2 and 0 2 3; n corners give n - 2. Each fan
        // starts at the first corner, which suits convex faces.
        for (size_t i = 1; i + 1 < corners.size(); ++i)
            addTriangle(corners[0], corners[i], corners[i + 1]);
    }

    void addTriangle(const Corner& a, const Corner& b, const Corner& c) {
        m_mesh.faces.insert(m_mesh.faces.end(), {a.vertex, b.vertex, c.vertex});
        // The flags must be updated before the optionals are read below, as they guarantee that
        // all three hold a value. Once false, a flag stays false for the rest of the file.
        m_everyCornerHasNormal = m_everyCornerHasNormal && a.normal && b.normal && c.normal;
        m_everyCornerHasUv = m_everyCornerHasUv && a.uv && b.uv && c.uv;
        if (m_everyCornerHasNormal)
            m_mesh.normalFaces.insert(m_mesh.normalFaces.end(), {*a.normal, *b.normal, *c.normal});
        if (m_everyCornerHasUv)
            m_mesh.uvFaces.insert(m_mesh.uvFaces.end(), {*a.uv, *b.uv, *c.uv});
    }

    // Corners are "v", "v/vt", "v//vn" or "v/vt/vn". A texture coordinate or normal that was not
    // defined before leaves the corner without one (the mesh then has none), as older files had.
    Corner parseCorner(const std::string& corner) {
        const size_t first = corner.find('/');
        const size_t second = first == std::string::npos ? std::string::npos : corner.find('/', first + 1);
        const std::string vertex = corner.substr(0, first);
        // For "7/2/5" the slashes are at 1 and 3, so this takes one character, "2"; for "7//5" it
        // takes none. Without a second slash the length is huge and substr stops at the end of the
        // text.
        const std::string uv = first == std::string::npos ? "" : corner.substr(first + 1, second - first - 1);
        const std::string normal = second == std::string::npos ? "" : corner.substr(second + 1);
        // Dividing by the values per entry gives the number of entries defined so far. Only a
        // missing vertex is an error.
        const auto vertexIndex = index(corner, vertex, m_mesh.vertices.size() / 3);
        if (!vertexIndex)
            fail("face corner " + corner + " names no vertex defined before it");
        return {*vertexIndex, uv.empty() ? std::nullopt : index(corner, uv, m_mesh.uvs.size() / 2),
                normal.empty() ? std::nullopt : index(corner, normal, m_mesh.normals.size() / 3)};
    }

    // One index of a corner among `defined` entries, zero-based; negative indices count back from
    // the last entry defined so far.
    std::optional<uint32_t> index(const std::string& corner, const std::string& text, size_t defined) {
        size_t used = 0;
        long long index = 0;
        try {
            index = std::stoll(text, &used);
        } catch (const std::exception&) {
            fail("bad face corner '" + corner + "'");
        }
        // stoll stops at the first character it cannot use, so this refuses "3x", and also a
        // fourth part as in "1/2/3/4".
        if (used < text.size())
            fail("bad face corner '" + corner + "'");
        const auto count = static_cast<long long>(defined);
        // With 8 entries defined, 8 and -1 both give 7, while 9, -9 and 0 give nothing.
        const long long zeroBased = index < 0 ? count + index : index - 1;
        if (index == 0 || zeroBased < 0 || zeroBased >= count)
            return std::nullopt;
        return static_cast<uint32_t>(zeroBased);
    }

    [[noreturn]] void fail(const std::string& message) const {
        throw SceneError(m_file.string() + ":" + std::to_string(m_line), message);
    }

    std::filesystem::path m_file;
    size_t m_line = 0;
    TriangleMesh m_mesh;
    bool m_everyCornerHasNormal = true;
    bool m_everyCornerHasUv = true;
};

}  // namespace

TriangleMesh readObj(const std::filesystem::path& file) {
    return ObjParser(file).parse();
}

}  // namespace qr7render
