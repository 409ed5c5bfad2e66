/*
 * Reads a PLY file, held in memory as one string, into a triangle mesh. The header is parsed first
 * into a list of elements with typed properties; that list then drives the reading of the body,
 * which carries no markers of its own. PlyValues keeps the read position and hands out one number
 * at a time, hiding the difference between text and the two byte orders. Everything declared must
 * therefore be consumed in the header's order, even what the mesh does not use. Normals and
 * texture coordinates belong to vertices, so they share the faces' indices.
 */
#include "ply_reader.h"

#include "mesh_file.h"
#include "number_text.h"
#include "scene_error.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <utility>

namespace qr7render {

namespace {

enum class PlyFormat { Ascii, LittleEndian, BigEndian };

// How a value is stored in a binary body. Text bodies do not use it, since their words are parsed
// as numbers whatever the declared type.
struct PlyType {
    size_t bytes;
    bool isFloat;
    bool isSigned;
};

// Each type has two accepted names, an old C-like one and one that states its size. The map is
// built once, on the first call.
const std::map<std::string, PlyType>& plyTypes() {
    static const std::map<std::string, PlyType> types = {
        {"char", {1, false, true}},    {"int8", {1, false, true}},    {"uchar", {1, false, false}},
        {"uint8", {1, false, false}},  {"short", {2, false, true}},   {"int16", {2, false, true}},
        {"ushort", {2, false, false}}, {"uint16", {2, false, false}}, {"int", {4, false, true}},
        {"int32", {4, false, true}},   {"uint", {4, false, false}},   {"uint32", {4, false, false}},
        {"float", {4, true, true}},    {"float32", {4, true, true}},  {"double", {8, true, true}},
        {"float64", {8, true, true}},
    };
    return types;
}

struct PlyProperty {
    std::string name;
    // For a list, the type of its items.
    PlyType type;
    std::optional<PlyType> countType;  // set for a list
};

struct PlyElement {
    std::string name;
    size_t count = 0;
    std::vector<PlyProperty> properties;

    // The position of the first property of that name, so a repeated name refers to the earlier
    // one.
    std::optional<size_t> find(const std::string& property) const {
        for (size_t i = 0; i < properties.size(); ++i)
            if (properties[i].name == property)
                return i;
        return std::nullopt;
    }
};

struct PlyHeader {
    PlyFormat format = PlyFormat::Ascii;
    std::vector<PlyElement> elements;
    // The offset of the first byte after the end_header line.
    size_t bodyStart = 0;
};

// The values of the body in the file's order, whatever its format.
class PlyValues {
public:
    // Keeps references to the path and the bytes, so both must outlive this object. The position
    // starts at the body and only moves forward.
    PlyValues(const std::filesystem::path& file, const std::string& bytes, const PlyHeader& header)
        : m_file(file), m_bytes(bytes), m_format(header.format), m_position(header.bodyStart) {}

    // A double holds each of the integer types here exactly, as they have at most 32 bits.
    double next(const PlyType& type) { return m_format == PlyFormat::Ascii ? nextWord() : nextBinary(type); }

    // A list length, a vertex index: a whole number from 0 to 2^32 - 1.
    uint32_t nextWhole(const PlyType& type, const std::string& what) {
        const double value = next(type);
        // Written as a negated condition so that nan, which fails every comparison, is refused as
        // well. The range check must come before the cast, which is undefined for values that do
        // not fit.
        if (!(value >= 0.0 && value <= 4294967295.0 && std::floor(value) == value))
            fail("bad PLY " + what);
        return static_cast<uint32_t>(value);
    }

    [[noreturn]] void fail(const std::string& message) const { throw SceneError(m_file.string(), message); }

private:
    double nextWord() {
        // Line ends are white space like any other, so a row may be spread over several lines. The
        // cast to unsigned char is needed because isspace is undefined for negative values.
        while (m_position < m_bytes.size() && std::isspace(static_cast<unsigned char>(m_bytes[m_position])))
            ++m_position;
        const size_t start = m_position;
        while (m_position < m_bytes.size() && !std::isspace(static_cast<unsigned char>(m_bytes[m_position])))
            ++m_position;
        // Only white space was left.
        if (start == m_position)
            fail("the file ends before its PLY data does");
        const std::string word = m_bytes.substr(start, m_position - start);
        const auto value = parseNumberText(word);
        // The message quotes at most 64 characters, as a word in a damaged file may be very long.
        if (!value)
            fail("bad PLY value '" + word.substr(0, 64) + "'");
        return *value;
    }

    double nextBinary(const PlyType& type) {
        // The subtraction cannot wrap: the position starts within the bytes and moves only after
        // this check.
        if (m_bytes.size() - m_position < type.bytes)
            fail("the file ends before its PLY data does");
        uint64_t bits = 0;
        for (size_t i = 0; i < type.bytes; ++i) {
            // Picks the most significant byte first in either order. The bytes 01 02 give 513 as
            // little-endian and 258 as big-endian, so the result does not depend on the host's own
            // byte order.
            const size_t byte = m_format == PlyFormat::LittleEndian ? type.bytes - 1 - i : i;
            bits = bits << 8 | static_cast<unsigned char>(m_bytes[m_position + byte]);
        }
        m_position += type.bytes;
        return decode(bits, type);
    }

    // Turns the bits, right-aligned in 64, into the number they stand for. Floats are copied bit
    // by bit, since a cast would convert the integer's value instead.
    static double decode(uint64_t bits, const PlyType& type) {
        if (type.isFloat && type.bytes == 4) {
            float value;
            const auto narrow = static_cast<uint32_t>(bits);
            std::memcpy(&value, &narrow, sizeof value);
            return value;
        }
        if (type.isFloat) {
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        if (!type.isSigned)
            return static_cast<double>(bits);
        // For one byte the shift is 56: 0xFF moves to the top, where its high bit becomes the
        // sign, and shifting back gives -1.
        const unsigned shift = 64 - 8 * static_cast<unsigned>(type.bytes);  // sign-extend
        return static_cast<double>(static_cast<int64_t>(bits << shift) >> shift);
    }

    const std::filesystem::path& m_file;
    const std::string& m_bytes;
    PlyFormat m_format;
    size_t m_position;
};

// Turns the header and the body into a mesh. It holds references to the path and the bytes, and
// parse() moves the mesh out, so a parser is used once.
class PlyParser {
public:
    PlyParser(const std::filesystem::path& file, const std::string& bytes) : m_file(file), m_bytes(bytes) {}

    TriangleMesh parse() {
        const PlyHeader header = parseHeader();
        PlyValues values(m_file, m_bytes, header);
        bool hasVertices = false, hasFaces = false;
        // Elements are taken in the header's order, so faces may come before vertices. A second
        // element named "vertex" or "face" is skipped like an unknown one, which still moves the
        // position past its data. A file without faces gives a mesh without triangles.
        for (const PlyElement& element : header.elements) {
            if (element.name == "vertex" && !hasVertices) {
                readVertices(element, values);
                hasVertices = true;
            } else if (element.name == "face" && !hasFaces) {
                readFaces(element, values);
                hasFaces = true;
            } else {
                skip(element, values);
            }
        }
        if (!hasVertices)
            fail("the PLY file has no vertex element with x, y and z");
        return std::move(m_mesh);
    }

private:
    // Collects the lines up to end_header, then interprets them. The search works on the raw
    // bytes, so a binary body may follow directly.
    PlyHeader parseHeader() {
        std::vector<std::string> lines;
        size_t position = 0;
        while (true) {
            const size_t end = m_bytes.find('\n', position);
            if (end == std::string::npos)
                fail("not a PLY file: its header has no end_header line");
            std::string line = m_bytes.substr(position, end - position);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Moved on before the test for end_header, so that after the loop it points at the
            // body's first byte.
            position = end + 1;
            // Tested as soon as the first line is known, so that another kind of file is refused
            // before more of it is searched.
            if (lines.empty() && line != "ply")
                fail("not a PLY file: it does not start with 'ply'");
            if (line == "end_header")
                break;
            lines.push_back(line);
        }
        PlyHeader header;
        header.bodyStart = position;
        bool hasFormat = false;
        for (size_t i = 1; i < lines.size(); ++i)
            parseHeaderLine(lines[i], header, hasFormat);
        if (!hasFormat)
            fail("the PLY header has no format line");
        return header;
    }

    // Handles one header line. A property belongs to the element declared last, so one that comes
    // before any element is refused, as is a line with the wrong number of words or an unknown
    // type.
    void parseHeaderLine(const std::string& line, PlyHeader& header, bool& hasFormat) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info")
            return;
        if (w[0] == "format" && w.size() == 3) {
            static const std::map<std::string, PlyFormat> formats = {{"ascii", PlyFormat::Ascii},
                                                                     {"binary_little_endian", PlyFormat::LittleEndian},
                                                                     {"binary_big_endian", PlyFormat::BigEndian}};
            const auto format = formats.find(w[1]);
            if (format == formats.end())
                fail("unknown PLY format '" + w[1].substr(0, 64) + "'");
            header.format = format->second;
            hasFormat = true;
        } else if (w[0] == "element" && w.size() == 3 && isCount(w[2])) {
            // The length is tested first so that stoul, which throws on overflow, sees at most
            // nine digits; isCount has already ruled out signs and other characters.
            if (w[2].size() > 9 || std::stoul(w[2]) > kMaxMeshElements)
                fail("the PLY element '" + w[1].substr(0, 64) + "' has more than " + std::to_string(kMaxMeshElements) +
                     " entries");
            header.elements.push_back({w[1], std::stoul(w[2]), {}});
        } else if (w[0] == "property" && !header.elements.empty() && w.size() == 3 && plyTypes().count(w[1])) {
            header.elements.back().properties.push_back({w[2], plyTypes().at(w[1]), std::nullopt});
        } else if (w[0] == "property" && !header.elements.empty() && w.size() == 5 && w[1] == "list" &&
                   plyTypes().count(w[2]) && plyTypes().count(w[3])) {
            // In "property list uchar int vertex_indices", word 2 is the type of the length, word
            // 3 the type of the items and word 4 the name.
            header.elements.back().properties.push_back({w[4], plyTypes().at(w[3]), plyTypes().at(w[2])});
        } else {
            fail("bad PLY header line '" + line.substr(0, 64) + "'");
        }
    }

    static bool isCount(const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    }

    // The indices of the named scalar properties, or nothing unless the element has all of them.
    static std::optional<std::vector<size_t>> scalars(const PlyElement& element,
                                                      std::initializer_list<const char*> names) {
        std::vector<size_t> indices;
        for (const char* name : names) {
            const auto index = element.find(name);
            // A list of that name counts as missing, because its values are never stored in a row.
            if (!index || element.properties[*index].countType)
                return std::nullopt;
            indices.push_back(*index);
        }
        return indices;
    }

    // Appends one entry per vertex to each array that is filled, which keeps normals and texture
    // coordinates in step with the positions.
    void readVertices(const PlyElement& element, PlyValues& values) {
        const auto position = scalars(element, {"x", "y", "z"});
        if (!position)
            fail("the PLY file has no vertex element with x, y and z");
        const auto normal = scalars(element, {"nx", "ny", "nz"});
        std::optional<std::vector<size_t>> uv;
        constexpr std::pair<const char*, const char*> kUvNames[] = {
            {"u", "v"}, {"s", "t"}, {"texture_u", "texture_v"}, {"texture_s", "texture_t"}};
        // The first pair of names found complete wins; later pairs are then not looked up.
        for (const auto& names : kUvNames)
            if (!uv)
                uv = scalars(element, {names.first, names.second});
        // One slot per property, reused for each vertex. The indices found above point into it.
        std::vector<double> row(element.properties.size());
        for (size_t i = 0; i < element.count; ++i) {
            readRow(element, values, row);
            for (size_t index : *position)
                m_mesh.vertices.push_back(static_cast<float>(row[index]));
            if (normal)
                for (size_t index : *normal)
                    m_mesh.normals.push_back(static_cast<float>(row[index]));
            if (uv) {
                m_mesh.uvs.push_back(static_cast<float>(row[(*uv)[0]]));
                // Turns v over, so 0.25 becomes 0.75.
                m_mesh.uvs.push_back(1.0f - static_cast<float>(row[(*uv)[1]]));
            }
        }
    }

    // One row of an element: its scalars in `row`; lists are read and skipped.
    static void readRow(const PlyElement& element, PlyValues& values, std::vector<double>& row) {
        // The slot of a list keeps its old content; scalars() never returns the index of such a
        // slot.
        for (size_t p = 0; p < element.properties.size(); ++p) {
            const PlyProperty& property = element.properties[p];
            if (!property.countType) {
                row[p] = values.next(property.type);
                continue;
            }
            const uint32_t length = values.nextWhole(*property.countType, "list length");
            // Items are read one by one because in a text body their width is not known in
            // advance.
            for (uint32_t k = 0; k < length; ++k)
                values.next(property.type);
        }
    }

    // Reads each face's properties in order and keeps only the corner list. The list is required
    // even when the element declares no faces.
    void readFaces(const PlyElement& element, PlyValues& values) {
        auto list = element.find("vertex_indices");
        if (!list)
            list = element.find("vertex_index");
        if (!list || !element.properties[*list].countType)
            fail("the PLY faces have no vertex_indices list");
        std::vector<uint32_t> corners;
        // The counter is a member so that addFace can name the current face, counted from 0, in
        // its error.
        for (m_faceCount = 0; m_faceCount < element.count; ++m_faceCount) {
            for (size_t p = 0; p < element.properties.size(); ++p) {
                const PlyProperty& property = element.properties[p];
                if (!property.countType) {
                    values.next(property.type);
                    continue;
                }
                const uint32_t length = values.nextWhole(*property.countType, "list length");
                corners.clear();
                // Compared by position and not by name, so a second list of the same name is read
                // past.
                if (p != *list) {
                    for (uint32_t k = 0; k < length; ++k)
                        values.next(property.type);
                    continue;
                }
                for (uint32_t k = 0; k < length; ++k)
                    corners.push_back(values.nextWhole(property.type, "vertex index"));
                addFace(corners);
            }
        }
    }

    void addFace(const std::vector<uint32_t>& corners) {
        if (corners.size() < 3)
            fail("PLY face " + std::to_string(m_faceCount) + " has fewer than three corners");
        for (size_t i = 1; i + 1 < corners.size(); ++i) {
            // Checked for each triangle because the header limits the number of faces, not their
            // corners: one face of 1000 corners gives 998 triangles. The number passed includes
            // the triangle about to be added.
            checkElementCount(m_file, m_mesh.faces.size() / 3 + 1, "triangles");
            m_mesh.faces.insert(m_mesh.faces.end(), {corners[0], corners[i], corners[i + 1]});
        }
    }

    // Reads the rows and drops them, to bring the position to the next element.
    static void skip(const PlyElement& element, PlyValues& values) {
        std::vector<double> row(element.properties.size());
        for (size_t i = 0; i < element.count; ++i)
            readRow(element, values, row);
    }

    [[noreturn]] void fail(const std::string& message) const { throw SceneError(m_file.string(), message); }

    const std::filesystem::path& m_file;
    const std::string& m_bytes;
    TriangleMesh m_mesh;
    size_t m_faceCount = 0;
};

}  // namespace

TriangleMesh readPly(const std::filesystem::path& file) {
    // Must stay alive until parse() returns, as the parser only refers to it.
    const std::string bytes = readMeshBytes(file);
    TriangleMesh mesh = PlyParser(file, bytes).parse();
    // A PLY corner names one index for everything, so the index triangles are copies of the faces.
    // They stay empty when the vertices have no normals.
    if (!mesh.normals.empty())
        mesh.normalFaces = mesh.faces;
    if (!mesh.uvs.empty())
        mesh.uvFaces = mesh.faces;
    return mesh;
}

}  // namespace qr7render
