#include "obj_reader.h"

#include "scene_error.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace qr7render {

namespace {

class ObjParser {
public:
    explicit ObjParser(const std::filesystem::path& file) : m_file(file) {}

    TriangleMesh parse() {
        std::ifstream in(m_file);
        if (!in)
            throw SceneError(m_file.string(), "cannot open the file");
        for (std::string line; std::getline(in, line);) {
            ++m_line;
            parseLine(line);
        }
        return std::move(m_mesh);
    }

private:
    void parseLine(const std::string& line) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "v")
            parseVertex(words);
        else if (keyword == "f")
            parseFace(words);
    }

    void parseVertex(std::istringstream& words) {
        float x, y, z;
        if (!(words >> x >> y >> z) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            fail("a vertex needs three finite coordinates");
        m_mesh.vertices.insert(m_mesh.vertices.end(), {x, y, z});
    }

    // Corners are "v", "v/vt", "v//vn" or "v/vt/vn"; negative indices count back from the last vertex.
    void parseFace(std::istringstream& words) {
        std::vector<uint32_t> corners;
        for (std::string corner; words >> corner;)
            corners.push_back(vertexIndex(corner));
        if (corners.size() < 3)
            fail("a face needs at least three corners");
        for (size_t i = 1; i + 1 < corners.size(); ++i)
            m_mesh.faces.insert(m_mesh.faces.end(), {corners[0], corners[i], corners[i + 1]});
    }

    uint32_t vertexIndex(const std::string& corner) {
        size_t used = 0;
        long long index = 0;
        try {
            index = std::stoll(corner, &used);
        } catch (const std::exception&) {
            fail("bad face corner '" + corner + "'");
        }
        if (used < corner.size() && corner[used] != '/')
            fail("bad face corner '" + corner + "'");
        const auto vertexCount = static_cast<long long>(m_mesh.vertices.size() / 3);
        const long long zeroBased = index < 0 ? vertexCount + index : index - 1;
        if (index == 0 || zeroBased < 0 || zeroBased >= vertexCount)
            fail("face corner " + std::to_string(index) + " names no vertex defined before it");
        return static_cast<uint32_t>(zeroBased);
    }

    [[noreturn]] void fail(const std::string& message) const {
        throw SceneError(m_file.string() + ":" + std::to_string(m_line), message);
    }

    std::filesystem::path m_file;
    size_t m_line = 0;
    TriangleMesh m_mesh;
};

}  // namespace

TriangleMesh readObj(const std::filesystem::path& file) {
    return ObjParser(file).parse();
}

}  // namespace qr7render
