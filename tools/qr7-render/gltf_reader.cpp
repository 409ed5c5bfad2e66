/*
 * Turns a glTF 2.0 file, either JSON text or a binary .glb, into a single triangle mesh in world
 * space. The bytes go through one parser object: the JSON is parsed, the embedded buffers are
 * decoded, the scene's nodes are walked to pair meshes with transforms, and the triangle
 * primitives are then appended to one shared result. That order matters, because accessors are
 * views straight into the decoded buffers. Bad input ends in a SceneError that names the file.
 * Normals and texture coordinates survive only when all the triangle primitives added have them.
 */
#include "gltf_reader.h"

#include "mesh_file.h"
#include "scene_document.h"
#include "scene_error.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace qr7render {

namespace {

using nlohmann::json;
using Matrix = std::array<double, 16>;  // column-major, as glTF writes it

// Column-major, so the translation sits in elements 12 to 14 and element [4 * column + row] is the
// one at that row and column.
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr uint32_t kJsonChunk = 0x4E4F534A;
constexpr uint32_t kBinaryChunk = 0x004E4942;
// An index accessor has three entries per triangle, hence three times the element limit.
constexpr uint64_t kMaxAccessorCount = 3 * uint64_t{kMaxMeshElements};
constexpr uint32_t kTriangles = 4;
constexpr uint32_t kFloat = 5126;

// Builds the value from the last byte down, so the result does not depend on the host's byte order
// or on alignment. The bytes 67 6C 54 46 give 0x46546C67. The caller must have checked that
// `count` bytes are there.
uint64_t littleEndian(const char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The product applies b first and then a. The braces on `product` zero it, which the += below
// relies on.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix product{};
    for (size_t column = 0; column < 4; ++column)
        for (size_t row = 0; row < 4; ++row)
            for (size_t k = 0; k < 4; ++k)
                product[4 * column + row] += a[4 * k + row] * b[4 * column + k];
    return product;
}

// translation * rotation * scale, the quaternion (x, y, z, w) taken as it is written.
Matrix composeTrs(const std::array<double, 3>& t, const std::array<double, 4>& q, const std::array<double, 3>& s) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Each source line here is one column of the matrix. A quarter turn about z, with z = w =
    // 0.7071, gives the first column (0, 1, 0), so the x axis turns to y.
    const Matrix rotation = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
                             2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
                             2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
                             0,                       0,                       0,                       1};
    const Matrix scale = {s[0], 0, 0, 0, 0, s[1], 0, 0, 0, 0, s[2], 0, 0, 0, 0, 1};
    Matrix translation = kIdentity;
    translation[12] = t[0], translation[13] = t[1], translation[14] = t[2];
    return multiply(translation, multiply(rotation, scale));
}

// The part of a strict base64 text (padding only at its end) as bytes, or nothing.
std::optional<std::string> decodeBase64(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0)
        return std::nullopt;
    // At most two '=' count as padding. One anywhere else is not in the alphabet and makes the
    // whole text fail.
    const size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    std::string bytes;
    uint32_t bits = 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const size_t value = kAlphabet.find(text[i]);
        if (value == std::string_view::npos)
            return std::nullopt;
        // `bits` is never reset: older characters shift out of the top, and the casts to char keep
        // just the low eight bits of each byte wanted.
        bits = bits << 6 | static_cast<uint32_t>(value);
        if (i % 4 == 3)
            bytes.append({static_cast<char>(bits >> 16), static_cast<char>(bits >> 8), static_cast<char>(bits)});
    }
    // Two characters carry 12 bits, of which the low 4 are filler. "TQ==" gives 19 << 6 | 16 =
    // 1232, and 1232 >> 4 = 77, the letter M.
    if (padding == 2)
        bytes += static_cast<char>(bits >> 4);
    // Three characters carry 18 bits: two bytes and 2 filler bits, so the shifts are 10 and 2.
    if (padding == 1)
        bytes.append({static_cast<char>(bits >> 10), static_cast<char>(bits >> 2)});
    return bytes;
}

// Where an accessor's elements are: `count` elements of `components` values, `stride` apart.
struct AccessorView {
    // Points into a string of the parser's m_buffers and owns nothing. It stays null when the
    // accessor is empty, so it must not be read when count is 0.
    const char* first = nullptr;
    size_t count = 0, components = 0, componentBytes = 0, stride = 0;
    uint32_t componentType = 0;

    // Does no bounds check: accessorView has already proved that all `count` elements lie inside
    // the buffer view. With a stride of 12 and 4-byte components, element 2, component 1 is at
    // byte 28.
    double value(size_t element, size_t component) const {
        const char* at = first + element * stride + component * componentBytes;
        const uint64_t bits = littleEndian(at, componentBytes);
        // Integers come back at face value, with no normalisation. They have at most 32 bits,
        // which a double holds exactly.
        if (componentType != kFloat)
            return static_cast<double>(bits);
        float value;
        // The bit pattern is copied into a float rather than converted, so 0x3F800000 reads as 1.0
        // and not as 1065353216.
        const auto narrow = static_cast<uint32_t>(bits);
        std::memcpy(&value, &narrow, sizeof value);
        return value;
    }
};

// Good for one parse() call, as that moves the mesh out. It keeps references to the path and the
// bytes, so both must outlive it.
class GltfParser {
public:
    GltfParser(const std::filesystem::path& file, const std::string& bytes) : m_file(file), m_bytes(bytes) {}

    TriangleMesh parse() {
        // The size test comes first so that a file shorter than four bytes is not read past its
        // end; such a file is treated as JSON text.
        const bool binary = m_bytes.size() >= 4 && littleEndian(m_bytes.data(), 4) == kGlbMagic;
        m_document = parseJsonText(binary ? splitGlb() : m_bytes, m_file);
        if (!m_document.is_object())
            fail("not a glTF file: the JSON is not an object");
        // Must follow splitGlb, which may supply buffer 0, and precede addMesh, whose accessors
        // look into m_buffers.
        decodeBuffers();
        for (const auto& [mesh, transform] : placedMeshes())
            addMesh(mesh, transform);
        // Primitives added before the first one without normals have already stored theirs. Those
        // would cover just part of the vertices, so they are dropped here.
        if (!m_everyPrimitiveHasNormals)
            m_mesh.normals.clear();
        if (!m_everyPrimitiveHasUvs)
            m_mesh.uvs.clear();
        // Normals are stored one per vertex in vertex order, so the position indices serve for
        // them too. The same holds for the texture coordinates below.
        if (!m_mesh.normals.empty())
            m_mesh.normalFaces = m_mesh.faces;
        if (!m_mesh.uvs.empty())
            m_mesh.uvFaces = m_mesh.faces;
        // The explicit move is needed: a returned member, unlike a local variable, would be
        // copied.
        return std::move(m_mesh);
    }

private:
    [[noreturn]] void fail(const std::string& message) const { throw SceneError(m_file.string(), message); }
    [[noreturn]] void malformed(const char* kind, uint64_t index) const {
        fail(std::string("glTF ") + kind + " " + std::to_string(index) + " is missing or malformed");
    }

    // The JSON chunk's text; the binary chunk, when there is one, is kept for buffer 0.
    std::string splitGlb() {
        const size_t size = m_bytes.size();
        // 20 bytes are the 12-byte file header and the 8-byte header of the first chunk. The size
        // test must come first, since it makes the reads at offsets 4 to 19 valid. The stored
        // total length must match exactly, so trailing bytes are refused.
        if (size < 20 || littleEndian(m_bytes.data() + 4, 4) != 2 || littleEndian(m_bytes.data() + 8, 4) != size)
            fail("not a binary glTF file: its header does not match the file");
        const uint64_t jsonLength = littleEndian(m_bytes.data() + 12, 4);
        if (littleEndian(m_bytes.data() + 16, 4) != kJsonChunk)
            fail("not a binary glTF file: its first chunk is not JSON");
        // Compared with what is left after the headers; size is at least 20 here, so the
        // subtraction cannot wrap.
        if (jsonLength > size - 20)
            fail("not a binary glTF file: a chunk runs past the end of the file");
        const size_t next = 20 + jsonLength;
        // Fewer than 8 remaining bytes cannot hold a chunk header and are ignored, which leaves
        // m_binaryChunk unset.
        if (size - next >= 8) {
            const uint64_t binaryLength = littleEndian(m_bytes.data() + next, 4);
            if (binaryLength > size - next - 8)
                fail("not a binary glTF file: a chunk runs past the end of the file");
            // A second chunk of another type is passed over, though its length has been checked.
            // Later chunks are not looked at.
            if (littleEndian(m_bytes.data() + next + 4, 4) == kBinaryChunk)
                m_binaryChunk = m_bytes.substr(next + 8, binaryLength);
        }
        return m_bytes.substr(20, jsonLength);
    }

    // An array of objects of the document (absent: empty).
    const json& list(const char* name) const {
        // Static because a reference to it is returned and has to outlive the call.
        static const json kEmpty = json::array();
        const auto found = m_document.find(name);
        if (found == m_document.end())
            return kEmpty;
        if (!found->is_array())
            fail(std::string("glTF ") + name + " is not an array");
        return *found;
    }

    // Looks up an object by its index in a top-level array and returns a reference into
    // m_document. Negative and fractional indices are refused before the range check, so once this
    // has returned, callers can take the index as an unsigned number without checking again.
    const json& entry(const char* listName, const char* kind, const json& index) const {
        if (!index.is_number_unsigned())
            fail(std::string("a glTF ") + kind + " index is not a whole number");
        const json& entries = list(listName);
        if (index.get<uint64_t>() >= entries.size() || !entries[index.get<size_t>()].is_object())
            malformed(kind, index.get<uint64_t>());
        return entries[index.get<size_t>()];
    }

    // An unsigned member of `object` (of `kind` `index`), or `fallback` when it is absent.
    uint64_t whole(const json& object, const char* name, std::optional<uint64_t> fallback, const char* kind,
                   uint64_t index) const {
        const auto found = object.find(name);
        if (found == object.end() && fallback)
            return *fallback;
        // The fallback covers an absent member only. One that is present with the wrong type is
        // malformed, and with no fallback the member is required.
        if (found == object.end() || !found->is_number_unsigned())
            malformed(kind, index);
        return found->get<uint64_t>();
    }

    // Reads exactly N numbers from a node member. The fallback applies only when the member is
    // absent; a wrong length or a non-number is an error against that node.
    template <size_t N>
    std::array<double, N> numbers(const json& node, const char* name, std::array<double, N> fallback,
                                  uint64_t index) const {
        const auto found = node.find(name);
        if (found == node.end())
            return fallback;
        if (!found->is_array() || found->size() != N)
            malformed("node", index);
        std::array<double, N> values;
        for (size_t i = 0; i < N; ++i) {
            if (!(*found)[i].is_number())
                malformed("node", index);
            values[i] = (*found)[i].get<double>();
        }
        return values;
    }

    // Appends in index order, so m_buffers[i] is the document's buffer i. The vector must not
    // change afterwards, since accessor views point into its strings.
    void decodeBuffers() {
        const json& buffers = list("buffers");
        for (size_t i = 0; i < buffers.size(); ++i) {
            const json& buffer = entry("buffers", "buffer", i);
            const uint64_t length = whole(buffer, "byteLength", std::nullopt, "buffer", i);
            m_buffers.push_back(bufferData(buffer, i));
            if (m_buffers.back().size() < length)
                fail("glTF buffer " + std::to_string(i) + " holds fewer bytes than its byteLength");
            // Cuts off surplus bytes, such as the padding of a binary chunk: 12 bytes with a
            // byteLength of 10 become 10, and buffer views are then checked against 10.
            m_buffers.back().resize(length);
        }
    }

    std::string bufferData(const json& buffer, size_t index) const {
        const auto uri = buffer.find("uri");
        if (uri == buffer.end()) {
            // Just buffer 0 may leave out its uri, and then only when the .glb had a binary chunk.
            if (index != 0 || !m_binaryChunk)
                fail("glTF buffer " + std::to_string(index) + " has no data");
            return *m_binaryChunk;
        }
        if (!uri->is_string())
            malformed("buffer", index);
        const std::string& text = uri->get_ref<const std::string&>();
        if (!text.starts_with("data:"))
            fail("glTF buffer " + std::to_string(index) +
                 " names a file; only embedded buffers are read (data: URIs, or a .glb's binary chunk)");
        const size_t comma = text.find(',');
        // The media type is not checked; what counts is that ";base64" stands right before the
        // first comma. The npos test must come first, as substr and the offset after it need a
        // real position.
        const auto data = comma == std::string::npos || !std::string_view(text).substr(0, comma).ends_with(";base64")
                              ? std::nullopt
                              : decodeBase64(std::string_view(text).substr(comma + 1));
        if (!data)
            fail("glTF buffer " + std::to_string(index) + " is not base64 data");
        return *data;
    }

    // The meshes the scene places, each with its node's transform from the root.
    std::vector<std::pair<uint64_t, Matrix>> placedMeshes() const {
        std::vector<std::pair<uint64_t, Matrix>> placed;
        const json& scenes = list("scenes");
        // With no scenes there are no placements to follow, so each mesh is taken once,
        // untransformed.
        if (scenes.empty()) {
            for (size_t mesh = 0; mesh < list("meshes").size(); ++mesh)
                placed.emplace_back(mesh, kIdentity);
            return placed;
        }
        const json& scene = entry("scenes", "scene", m_document.value("scene", json(0u)));
        // A stack of nodes still to visit, each with its parent's world transform. An explicit
        // stack keeps deep hierarchies from using up the call stack.
        std::vector<std::pair<json, Matrix>> pending;
        if (const auto roots = scene.find("nodes"); roots != scene.end()) {
            if (!roots->is_array())
                malformed("scene", m_document.value("scene", json(0u)).get<uint64_t>());
            // Pushed in reverse so that the first root is popped first and meshes come out in
            // document order. The children below are pushed in the same way.
            for (auto root = roots->rbegin(); root != roots->rend(); ++root)
                pending.emplace_back(*root, kIdentity);
        }
        std::vector<bool> reached(list("nodes").size(), false);
        while (!pending.empty()) {
            // Copied, not bound by reference, because pop_back destroys the element.
            const auto [index, parent] = pending.back();
            pending.pop_back();
            // Checks the index before it is used on `reached`, which has one flag per node.
            const json& node = entry("nodes", "node", index);
            const size_t id = index.get<size_t>();
            // Also ends the walk on a cycle: a node that is its own descendant is met a second
            // time and refused.
            if (reached[id])
                fail("glTF node " + std::to_string(id) + " is reached twice (nodes must form trees)");
            reached[id] = true;
            // The node's own transform acts first, then the parent's. Under a parent that moves x
            // by 5, a child that scales by 2 takes x = 1 to 2 and then to 7.
            const Matrix transform = multiply(parent, local(node, id));
            // The mesh index is checked for range later, in addMesh. A mesh placed by several
            // nodes appears once per node, so its vertices are duplicated in the result.
            if (node.contains("mesh"))
                placed.emplace_back(whole(node, "mesh", std::nullopt, "node", id), transform);
            if (const auto children = node.find("children"); children != node.end()) {
                if (!children->is_array())
                    malformed("node", id);
                for (auto child = children->rbegin(); child != children->rend(); ++child)
                    pending.emplace_back(*child, transform);
            }
        }
        return placed;
    }

    // A matrix wins over translation, rotation and scale, which are then not read. The defaults of
    // those three together give the identity.
    Matrix local(const json& node, uint64_t index) const {
        if (node.contains("matrix"))
            return numbers<16>(node, "matrix", kIdentity, index);
        return composeTrs(numbers<3>(node, "translation", {0, 0, 0}, index),
                          numbers<4>(node, "rotation", {0, 0, 0, 1}, index),
                          numbers<3>(node, "scale", {1, 1, 1}, index));
    }

    void addMesh(uint64_t index, const Matrix& transform) {
        const json& mesh = entry("meshes", "mesh", index);
        const auto primitives = mesh.find("primitives");
        if (primitives == mesh.end() || !primitives->is_array())
            malformed("mesh", index);
        for (const json& primitive : *primitives) {
            if (!primitive.is_object())
                malformed("mesh", index);
            // A missing mode means triangles. Primitives of other modes are skipped without an
            // error, and have no say in whether normals and texture coordinates are kept.
            if (whole(primitive, "mode", kTriangles, "mesh", index) == kTriangles)
                addPrimitive(primitive, index, transform);
        }
    }

    void addPrimitive(const json& primitive, uint64_t meshIndex, const Matrix& transform) {
        const auto attributes = primitive.find("attributes");
        if (attributes == primitive.end() || !attributes->is_object() || !attributes->contains("POSITION"))
            malformed("mesh", meshIndex);
        const AccessorView positions = floatView((*attributes)["POSITION"], 3, "VEC3");
        // Taken before this primitive's vertices are appended: its own indices start at 0 and are
        // shifted by this amount in addTriangles.
        const size_t firstVertex = m_mesh.vertices.size() / 3;
        // The running total over all primitives so far is checked, not this primitive's count
        // alone.
        checkElementCount(m_file, firstVertex + positions.count, "vertices");
        // Positions are taken as points with w = 1. The bottom row of the matrix is ignored, and
        // there is no perspective divide.
        for (size_t v = 0; v < positions.count; ++v)
            for (size_t row = 0; row < 3; ++row)
                m_mesh.vertices.push_back(static_cast<float>(
                    transform[row] * positions.value(v, 0) + transform[4 + row] * positions.value(v, 1) +
                    transform[8 + row] * positions.value(v, 2) + transform[12 + row]));
        addNormals(*attributes, positions.count, transform);
        addUvs(*attributes, positions.count);
        addTriangles(primitive, firstVertex, positions.count, determinant(transform) < 0.0);
    }

    // Whether the primitive has the attribute as float elements of `type`; others (normalised
    // integer texture coordinates) are left out as if absent.
    bool hasFloats(const json& attributes, const char* name, const char* type) const {
        if (!attributes.contains(name))
            return false;
        // A bad accessor index still fails here; only a valid accessor of another type counts as
        // absent.
        const json& accessor = entry("accessors", "accessor", attributes[name]);
        const json component = accessor.value("componentType", json());
        return component.is_number_unsigned() && component == kFloat && accessor.value("type", json()) == type;
    }

    AccessorView attributeView(const json& attributes, const char* name, size_t components, const char* type,
                                     size_t count) const {
        const AccessorView view = floatView(attributes[name], components, type);
        // Normals and texture coordinates share the vertex indices, so a different count would
        // pair them with the wrong vertices or run out.
        if (view.count != count)
            fail("glTF accessor " + std::to_string(attributes[name].get<uint64_t>()) +
                 " does not have one element per position");
        return view;
    }

    // Normals turn by the inverse transpose: det * A^-T has the columns a1 x a2, a2 x a0, a0 x a1
    // (a0, a1, a2 the columns of A), and the normalisation removes det but for its sign.
    void addNormals(const json& attributes, size_t count, const Matrix& m) {
        // Once false it stays false, and later primitives' normals are not even looked up.
        m_everyPrimitiveHasNormals = m_everyPrimitiveHasNormals && hasFloats(attributes, "NORMAL", "VEC3");
        if (!m_everyPrimitiveHasNormals)
            return;
        const AccessorView normals = attributeView(attributes, "NORMAL", 3, "VEC3", count);
        const auto column = [&m](size_t j) { return std::array<double, 3>{m[4 * j], m[4 * j + 1], m[4 * j + 2]}; };
        const auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
            return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                         a[0] * b[1] - a[1] * b[0]};
        };
        // For a scale of (2, 1, 1) the columns are (1, 0, 0), (0, 2, 0) and (0, 0, 2). The normal
        // (1, 1, 0) becomes (1, 2, 0) before normalisation, still perpendicular to the stretched
        // surface.
        const std::array<std::array<double, 3>, 3> cofactor = {cross(column(1), column(2)), cross(column(2), column(0)),
                                                               cross(column(0), column(1))};
        // Undoes the sign that det leaves behind. Mirroring x gives the columns (1, 0, 0), (0, -1,
        // 0), (0, 0, -1); with the sign, (1, 0, 0) goes to (-1, 0, 0) and (0, 1, 0) stays as it
        // is.
        const double sign = determinant(m) < 0.0 ? -1.0 : 1.0;
        for (size_t v = 0; v < count; ++v) {
            const double x = sign * normals.value(v, 0), y = sign * normals.value(v, 1), z = sign * normals.value(v, 2);
            std::array<double, 3> n;
            for (size_t row = 0; row < 3; ++row)
                n[row] = cofactor[0][row] * x + cofactor[1][row] * y + cofactor[2][row] * z;
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // A zero normal, from the file or from a flattening transform, is stored as zero;
            // dividing by its length would give NaN.
            for (double value : n)
                m_mesh.normals.push_back(static_cast<float>(length > 0.0 ? value / length : value));
        }
    }

    void addUvs(const json& attributes, size_t count) {
        // The same all-or-nothing rule as for normals, kept in a flag of its own, so losing one
        // attribute does not lose the other.
        m_everyPrimitiveHasUvs = m_everyPrimitiveHasUvs && hasFloats(attributes, "TEXCOORD_0", "VEC2");
        if (!m_everyPrimitiveHasUvs)
            return;
        const AccessorView uvs = attributeView(attributes, "TEXCOORD_0", 2, "VEC2", count);
        for (size_t v = 0; v < count; ++v)
            for (size_t k = 0; k < 2; ++k)
                m_mesh.uvs.push_back(static_cast<float>(uvs.value(v, k)));  // v = 0 is the top row, as ours
    }

    // A primitive's indices name its own vertices; a mirroring transform turns the triangles over
    // so that they keep facing out.
    void addTriangles(const json& primitive, size_t firstVertex, size_t vertexCount, bool mirrored) {
        std::vector<uint64_t> corners;
        if (const auto indices = primitive.find("indices"); indices != primitive.end()) {
            const AccessorView view = accessorView(*indices, {5121, 5123, 5125}, 1, "SCALAR", "unsigned integers");
            for (size_t i = 0; i < view.count; ++i) {
                corners.push_back(static_cast<uint64_t>(view.value(i, 0)));
                // Checked before firstVertex is added; otherwise an index too large for this
                // primitive could silently pick a vertex of a later one.
                if (corners.back() >= vertexCount)
                    fail("glTF accessor " + std::to_string(indices->get<uint64_t>()) + " names vertex " +
                         std::to_string(corners.back()) + ", but its primitive has " + std::to_string(vertexCount) +
                         " vertices");
            }
        } else {
            // Without indices, consecutive vertices form the triangles: 0 1 2, then 3 4 5.
            for (size_t i = 0; i < vertexCount; ++i)
                corners.push_back(i);
        }
        checkElementCount(m_file, m_mesh.faces.size() / 3 + corners.size() / 3, "triangles");
        // One or two corners left over at the end are dropped, so 7 corners give two triangles.
        // When mirrored, the last two corners swap: with firstVertex 10, corners 0 1 2 become 10,
        // 12, 11.
        for (size_t t = 0; t + 2 < corners.size(); t += 3)
            for (const size_t k : {size_t{0}, mirrored ? size_t{2} : size_t{1}, mirrored ? size_t{1} : size_t{2}})
                m_mesh.faces.push_back(static_cast<uint32_t>(firstVertex + corners[t + k]));
    }

    // Of the upper left 3 x 3 part, so translation has no effect. It is negative when the
    // transform mirrors; zero counts as not mirrored.
    static double determinant(const Matrix& m) {
        return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
               m[8] * (m[1] * m[6] - m[5] * m[2]);
    }

    AccessorView floatView(const json& index, size_t components, const char* type) const {
        return accessorView(index, {kFloat}, components, type, "floats");
    }

    // Resolves accessor, buffer view and buffer in turn, checking each range, so that the returned
    // view can be read without further checks. `of` is just the wording for the error message.
    AccessorView accessorView(const json& index, std::initializer_list<uint32_t> componentTypes, size_t components,
                              const char* type, const char* of) const {
        const json& accessor = entry("accessors", "accessor", index);
        const uint64_t id = index.get<uint64_t>();
        if (accessor.contains("sparse"))
            fail("glTF accessor " + std::to_string(id) + " is sparse, which is not read");
        AccessorView view;
        view.count = whole(accessor, "count", std::nullopt, "accessor", id);
        // This cap and the one of 252 on the stride bound the product computed in `fits` below.
        if (view.count > kMaxAccessorCount)
            fail("glTF accessor " + std::to_string(id) + " has more than " + std::to_string(kMaxAccessorCount) +
                 " elements");
        view.componentType = static_cast<uint32_t>(whole(accessor, "componentType", std::nullopt, "accessor", id));
        const auto typeName = accessor.find("type");
        if (std::find(componentTypes.begin(), componentTypes.end(), view.componentType) == componentTypes.end() ||
            typeName == accessor.end() || *typeName != type)
            fail("glTF accessor " + std::to_string(id) + " is not " + type + " of " + of);
        view.components = components;
        view.componentBytes = view.componentType == 5121 ? 1 : view.componentType == 5123 ? 2 : 4;
        if (!accessor.contains("bufferView"))
            fail("glTF accessor " + std::to_string(id) + " has no buffer view");
        const json& bufferView = entry("bufferViews", "buffer view", accessor["bufferView"]);
        const uint64_t viewId = accessor["bufferView"].get<uint64_t>();
        const uint64_t buffer = whole(bufferView, "buffer", std::nullopt, "buffer view", viewId);
        const uint64_t viewOffset = whole(bufferView, "byteOffset", 0, "buffer view", viewId);
        const uint64_t viewLength = whole(bufferView, "byteLength", std::nullopt, "buffer view", viewId);
        const uint64_t elementBytes = components * view.componentBytes;
        // Without a byteStride the elements are packed tightly, 12 bytes apart for three floats. A
        // stride below the element size would make elements overlap and is refused.
        view.stride = whole(bufferView, "byteStride", elementBytes, "buffer view", viewId);
        if (buffer >= m_buffers.size() || view.stride < elementBytes || view.stride > 252)
            malformed("buffer view", viewId);
        const std::string& data = m_buffers[buffer];
        // Written as a subtraction because viewOffset + viewLength could wrap around with huge
        // values from the file.
        if (viewOffset > data.size() || viewLength > data.size() - viewOffset)
            fail("glTF buffer view " + std::to_string(viewId) + " reaches beyond its buffer");
        const uint64_t offset = whole(accessor, "byteOffset", 0, "accessor", id);
        // The last element needs its own bytes but not a full stride: 3 elements of 12 bytes at
        // stride 16 take 2 * 16 + 12 = 44 bytes. It must not be called with count 0, where count -
        // 1 would wrap.
        const auto fits = [&] {
            return offset <= viewLength && (view.count - 1) * view.stride + elementBytes <= viewLength - offset;
        };
        if (view.count > 0 && !fits())
            fail("glTF accessor " + std::to_string(id) + " reaches beyond its buffer view");
        if (view.count > 0)
            view.first = data.data() + viewOffset + offset;
        return view;
    }

    const std::filesystem::path& m_file;
    const std::string& m_bytes;
    json m_document;
    // Set by splitGlb alone, so it stays empty for a plain JSON file.
    std::optional<std::string> m_binaryChunk;
    std::vector<std::string> m_buffers;
    TriangleMesh m_mesh;
    bool m_everyPrimitiveHasNormals = true;
    bool m_everyPrimitiveHasUvs = true;
};

}  // namespace

// `bytes` is a local that lives until parse() has returned, as the parser's reference needs; the
// mesh holds its own copies of the values.
TriangleMesh readGltf(const std::filesystem::path& file) {
    const std::string bytes = readMeshBytes(file);
    return GltfParser(file, bytes).parse();
}

}  // namespace qr7render
