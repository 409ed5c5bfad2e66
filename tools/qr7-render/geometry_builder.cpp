/*
 * Turns one geometry object of a scene into a geometry of the renderer. buildGeometry looks up the
 * "kind" in a table, and the builder found there reads and checks the fields, sets up the geometry
 * with the ids and sizes of its buffers, uploads the data under the handle it got, and last
 * applies the optional constant colour. Custom primitives share one builder driven by a list of
 * fields; meshes and curves have their own, since they also carry indices. Bad input throws at the
 * field at fault, before the renderer is called for this geometry, except for a bad "color", which
 * is read at the end.
 */
#include "geometry_builder.h"

#include "mesh_file.h"
#include "numeric_arrays.h"
#include "scene_error.h"
#include "vertex_normals.h"

#include <quillray7/quillray7.h>
#include <quillray7/records.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace qr7render {

namespace {

// The handle the setup calls return on failure; it must be tested before any upload uses it.
constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;

// One typed buffer of a geometry, read from the field of the same name.
struct BufferField {
    const char* field;
    uint32_t bufferId;
    uint32_t components;  // floats per element
};

// The context every kind's builder reads from.
struct GeometrySource {
    // The references are borrowed from the caller of buildGeometry, so a source must not outlive
    // that call.
    const Tracer& tracer;
    const JsonField& geometry;
    const SceneFiles& files;
    uint32_t material;
};

// The number of whole elements in a flat array: 12 values of 3 components are 4. It never returns
// 0, which buildPrimitives relies on, and it refuses counts that the renderer's 32-bit parameters
// cannot hold.
uint32_t elementCount(const JsonField& field, size_t values, size_t components) {
    const size_t count = values / components;
    if (count == 0)
        field.fail("expected at least one element");
    if (count > 0xFFFFFFFFu)
        field.fail("too many elements");
    return static_cast<uint32_t>(count);
}

// The last step of every builder, because the constant colour is set on an existing geometry.
void finishGeometry(const GeometrySource& source, uint32_t geometry) {
    if (const auto color = source.geometry.optionalMember("color")) {
        const auto value = color->vec3();
        ApiSetupConstColor(source.tracer.id(), geometry, {value[0], value[1], value[2]});
    }
}

// The kind's fields and, when the geometry has them, "colors": one RGB per primitive in buffer 1,
// which every material multiplies into its colour.
std::vector<BufferField> withColours(const GeometrySource& source, std::vector<BufferField> buffers) {
    // Added at the end so that the kind's own first field stays in front, where buildPrimitives
    // takes the reference count and name for its message. No kind in the table may use buffer 1
    // for something else.
    if (source.geometry.has("colors"))
        buffers.push_back({"colors", 1, 3});
    return buffers;
}

// The "colors" of a mesh or curves: one RGB per vertex or control point, blended across each
// primitive; empty without the field.
std::vector<float> vertexColours(const GeometrySource& source, uint32_t count, const char* what) {
    const std::optional<JsonField> field = source.geometry.optionalMember("colors");
    if (!field)
        return {};
    std::vector<float> colours = readFloats(*field, 3, source.files);
    // The count is the one before any repeated vertex is added, so the message speaks of the
    // user's own numbers.
    if (colours.size() / 3 != count)
        field->fail("has " + std::to_string(colours.size() / 3) + " elements, expected one per " + what + " (" +
                    std::to_string(count) + ")");
    return colours;
}

// The library reads a buffer 1 with as many colours as vertices as one colour per vertex unless
// there are as many primitives too, when it is one per primitive: a copy of the last vertex that
// no primitive uses (with its colour) tells the two apart.
bool tiedWithPrimitives(const std::vector<float>& colours, uint32_t vertexCount, size_t primitives) {
    // With 4 vertices, 4 triangles and 4 colours the meaning would be ambiguous; one more vertex
    // and colour make it 5 against 4. Without colours there is nothing to tell apart.
    return !colours.empty() && vertexCount == primitives;
}

void repeatLast(std::vector<float>& values, size_t components) {
    // The element is copied out first, because inserting a vector's own range into itself is
    // undefined. The vector must hold at least one element: with 3 components, {1, 2, 3, 4, 5, 6}
    // gains another 4, 5, 6.
    const std::vector<float> last(values.end() - static_cast<std::ptrdiff_t>(components), values.end());
    values.insert(values.end(), last.begin(), last.end());
}

// Buffer 1 of a mesh or curves, uploaded after the buffers it is counted against.
void uploadColours(const GeometrySource& source, uint32_t geometry, const std::vector<float>& colours) {
    if (colours.empty())
        return;
    const uint32_t ids[] = {1};
    const void* data[] = {colours.data()};
    ErrorText error;
    check(ApiUploadGeometryBuffers(source.tracer.id(), geometry, static_cast<uint32_t>(colours.size() / 3), ids, data,
                                   1, error) == 1,
          source.geometry.path(), error);
}

// Radii of spheres, tubes and curves: a radius of zero or less describes no surface.
std::vector<float> readRadii(const JsonField& field, size_t components, const SceneFiles& files) {
    std::vector<float> radii = readFloats(field, components, files);
    for (float radius : radii)
        if (!(radius > 0.0f))
            field.fail("radii must be positive");
    return radii;
}

// Custom primitives: every listed field holds one element per primitive.
void buildPrimitives(const GeometrySource& source, uint32_t kind, const char* intersection,
                     const std::vector<BufferField>& kindBuffers) {
    const std::vector<BufferField> buffers = withColours(source, kindBuffers);
    std::vector<std::vector<float>> values;
    std::vector<uint32_t> ids, sizes;
    uint32_t count = 0;
    for (const BufferField& buffer : buffers) {
        const JsonField field = source.geometry.member(buffer.field);
        const bool radii = std::string(buffer.field) == "radii";
        values.push_back(radii ? readRadii(field, buffer.components, source.files)
                               : readFloats(field, buffer.components, source.files));
        const uint32_t fieldCount = elementCount(field, values.back().size(), buffer.components);
        // A count of 0 means that no field has been read yet, so the first one sets the number
        // that all later ones must match. Ten centres with nine radii fail at "radii".
        if (count != 0 && fieldCount != count)
            field.fail("has " + std::to_string(fieldCount) + " elements, expected " + std::to_string(count) +
                       " like \"" + buffers.front().field + "\"");
        count = fieldCount;
        ids.push_back(buffer.bufferId);
        // Sizes are in bytes per element: the two radii of a bezier primitive make 8.
        sizes.push_back(buffer.components * sizeof(float));
    }
    std::vector<const void*> data;
    // `data` holds only pointers into `values`, in the same order as `ids`; `values` must stay
    // unchanged until the upload has returned.
    for (const std::vector<float>& buffer : values)
        data.push_back(buffer.data());
    ErrorText error;
    const auto bufferCount = static_cast<uint32_t>(ids.size());
    const uint32_t geometry = ApiSetupPrimitivesGeometry(source.tracer.id(), kind, intersection, ids.data(),
                                                         sizes.data(), bufferCount, source.material, error);
    check(geometry != kNoGeometry, source.geometry.path(), error);
    check(ApiUploadGeometryBuffers(source.tracer.id(), geometry, count, ids.data(), data.data(), bufferCount, error) ==
              1,
          source.geometry.path(), error);
    finishGeometry(source, geometry);
}

void checkIndices(const JsonField& field, const std::vector<uint32_t>& indices, uint32_t limit, const char* what) {
    // The limit is a count, so with 4 vertices the valid indices are 0 to 3.
    for (uint32_t index : indices)
        if (index >= limit)
            field.fail("index " + std::to_string(index) + " is out of range (" + std::to_string(limit) + " " + what +
                       ")");
}

// Per-corner values of an inline mesh (normals, texture coordinates): `valuesName` with their own
// triangles of indices in `facesName`, or one value per vertex indexed by the mesh's faces.
struct CornerAttribute {
    const char* valuesName;
    const char* facesName;
    size_t components;
    const char* what;
};

// Ends in one of three ways. Without the values both outputs stay empty, and index triangles on
// their own are an error. Values alone must number one per vertex and borrow the mesh's faces.
// Values with their own triangles may have any count, but need as many triangles as the mesh. It
// reads mesh.vertices and mesh.faces, so both have to be filled before.
void readCornerAttribute(const GeometrySource& source, const CornerAttribute& attribute, const TriangleMesh& mesh,
                         std::vector<float>& values, std::vector<uint32_t>& faces) {
    const std::optional<JsonField> valueField = source.geometry.optionalMember(attribute.valuesName);
    const std::optional<JsonField> faceField = source.geometry.optionalMember(attribute.facesName);
    if (!valueField) {
        if (faceField)
            faceField->fail(std::string("needs \"") + attribute.valuesName + "\"");
        return;
    }
    values = readFloats(*valueField, attribute.components, source.files);
    const auto count = static_cast<uint32_t>(values.size() / attribute.components);
    if (!faceField) {
        const auto vertexCount = static_cast<uint32_t>(mesh.vertices.size() / 3);
        if (count != vertexCount)
            valueField->fail("has " + std::to_string(count) + " elements, expected one per vertex (" +
                             std::to_string(vertexCount) + ") or \"" + attribute.facesName + "\"");
        // These indices were already checked against the number of vertices, which equals `count`
        // here, so they need no second check.
        faces = mesh.faces;
        return;
    }
    faces = readIndices(*faceField, 3, source.files);
    // buildMesh passes a single face count for positions, normals and texture coordinates, so a
    // shorter list would be read past its end.
    if (faces.size() != mesh.faces.size())
        faceField->fail("has " + std::to_string(faces.size() / 3) + " triangles, expected " +
                        std::to_string(mesh.faces.size() / 3) + " like \"faces\"");
    checkIndices(*faceField, faces, count, attribute.what);
}

TriangleMesh meshOf(const GeometrySource& source) {
    // With a "file" the inline fields, from "vertices" to "uv_faces", are not read at all.
    if (const auto file = source.geometry.optionalMember("file"))
        return source.files.read(*file, readMeshFile);
    TriangleMesh mesh;
    const JsonField vertices = source.geometry.member("vertices"), faces = source.geometry.member("faces");
    mesh.vertices = readFloats(vertices, 3, source.files);
    mesh.faces = readIndices(faces, 3, source.files);
    checkIndices(faces, mesh.faces, static_cast<uint32_t>(mesh.vertices.size() / 3), "vertices");
    // The outputs are members of the very mesh that is passed for reading; this works because each
    // call writes only its own attribute, not the vertices or faces.
    readCornerAttribute(source, {"normals", "normal_faces", 3, "normals"}, mesh, mesh.normals, mesh.normalFaces);
    readCornerAttribute(source, {"uvs", "uv_faces", 2, "texture coordinates"}, mesh, mesh.uvs, mesh.uvFaces);
    return mesh;
}

// Buffers 0 and 2 always; 1 with colours, 3 and 4 with normals, 5 and 6 with texture coordinates.
struct MeshBuffers {
    // The two lists run in parallel, so each addition must extend both by the same number of
    // entries. They have to describe just the buffers that buildMesh uploads, so the mesh must
    // already have its final normals when this is constructed.
    std::vector<uint32_t> ids{0, 2};
    std::vector<uint32_t> sizes{3 * sizeof(float), 3 * sizeof(uint32_t)};

    MeshBuffers(const TriangleMesh& mesh, bool colours) {
        if (colours)
            add({1}, {3 * sizeof(float)});
        if (!mesh.normals.empty())
            add({3, 4}, {3 * sizeof(float), 3 * sizeof(uint32_t)});
        if (!mesh.uvs.empty())
            add({5, 6}, {2 * sizeof(float), 3 * sizeof(uint32_t)});
    }
    void add(std::initializer_list<uint32_t> newIds, std::initializer_list<uint32_t> newSizes) {
        ids.insert(ids.end(), newIds);
        sizes.insert(sizes.end(), newSizes);
    }
};

// "compute_normals": "flat", "smooth" or a crease angle in degrees, for a mesh without normals.
void computeNormalsOf(const GeometrySource& source, TriangleMesh& mesh) {
    const std::optional<JsonField> field = source.geometry.optionalMember("compute_normals");
    if (!field)
        return;
    // Crease is the starting kind, so a number only has to fill in the angle, while a word
    // replaces the kind.
    NormalRule rule{NormalRule::Kind::Crease};
    if (field->json().is_number()) {
        rule.creaseDegrees = field->json().get<double>();
        if (!(rule.creaseDegrees >= 0.0 && rule.creaseDegrees <= 180.0))
            field->fail("a crease angle is from 0 to 180 degrees");
    } else if (field->json() == "flat" || field->json() == "smooth") {
        rule.kind = field->json() == "flat" ? NormalRule::Kind::Flat : NormalRule::Kind::Smooth;
    } else {
        field->fail("expected \"flat\", \"smooth\" or a crease angle in degrees");
    }
    // computeNormals reports a problem as text and success as an empty string; the problem is
    // shown at "compute_normals".
    if (const std::string problem = computeNormals(mesh, rule); !problem.empty())
        field->fail(problem);
}

void buildMesh(const GeometrySource& source) {
    TriangleMesh mesh = meshOf(source);
    // Must come before MeshBuffers is built, which declares buffers 3 and 4 only if the mesh has
    // normals by then.
    computeNormalsOf(source, mesh);
    uint32_t vertexCount = elementCount(source.geometry, mesh.vertices.size(), 3);
    const uint32_t faceCount = elementCount(source.geometry, mesh.faces.size(), 3);
    std::vector<float> colours = vertexColours(source, vertexCount, "vertex");
    // A coloured tetrahedron has 4 vertices and 4 faces, so it is uploaded with 5 vertices and 5
    // colours. Faces keep their indices, as the copy goes at the end, and normals and texture
    // coordinates need no copy because they have index lists of their own.
    if (tiedWithPrimitives(colours, vertexCount, faceCount)) {
        repeatLast(mesh.vertices, 3);
        repeatLast(colours, 3);
        ++vertexCount;
    }
    const MeshBuffers buffers(mesh, !colours.empty());
    const std::string& where = source.geometry.path();
    const uint32_t tracer = source.tracer.id();
    ErrorText error;
    const uint32_t geometry = ApiSetupTrianglesGeometry(tracer, quillray::KindMesh, buffers.ids.data(),
                                                        buffers.sizes.data(), static_cast<uint32_t>(buffers.ids.size()),
                                                        source.material, error);
    check(geometry != kNoGeometry, where, error);
    // Vertices and faces go up first, since the meaning of the colours uploaded at the end depends
    // on the counts given here.
    check(ApiUploadGeometryMeshFaces(tracer, geometry, mesh.vertices.data(), vertexCount, mesh.faces.data(), faceCount,
                                     error) == 1,
          where, error);
    if (!mesh.normals.empty())
        check(ApiUploadGeometryMeshNormals(tracer, geometry, mesh.normals.data(),
                                           static_cast<uint32_t>(mesh.normals.size() / 3), mesh.normalFaces.data(),
                                           faceCount, error) == 1,
              where, error);
    if (!mesh.uvs.empty())
        check(ApiUploadGeometryMeshTexCoords(tracer, geometry, mesh.uvs.data(), static_cast<uint32_t>(mesh.uvs.size() / 2),
                                             mesh.uvFaces.data(), faceCount, error) == 1,
              where, error);
    uploadColours(source, geometry, colours);
    finishGeometry(source, geometry);
}

// Segments name their first control point; without a list every run of `degree` + 1 consecutive
// points is one.
std::vector<uint32_t> curveSegments(const GeometrySource& source, uint32_t pointCount, uint32_t degree) {
    // Returns the first point of each segment; the segment spans that point and the next `degree`
    // points.
    const std::optional<JsonField> field = source.geometry.optionalMember("segments");
    if (!field) {
        // Also keeps the subtraction below from wrapping. With degree 3, 3 points are refused,
        // while 5 points give 2 segments, starting at 0 and 1.
        if (pointCount <= degree)
            source.geometry.member("points").fail("expected at least " + std::to_string(degree + 1) + " points");
        std::vector<uint32_t> segments(pointCount - degree);
        for (uint32_t i = 0; i < segments.size(); ++i)
            segments[i] = i;
        return segments;
    }
    std::vector<uint32_t> segments = readIndices(*field, 1, source.files);
    // Called for its checks alone: an empty list, or one too long for 32 bits, fails here.
    elementCount(*field, segments.size(), 1);
    for (uint32_t first : segments)
        if (first + static_cast<uint64_t>(degree) >= pointCount)
            field->fail("segment at point " + std::to_string(first) + " needs points up to " +
                        std::to_string(first + static_cast<uint64_t>(degree)) + ", but there are " +
                        std::to_string(pointCount));
    return segments;
}

void buildCurves(const GeometrySource& source, uint32_t kind, uint32_t degree) {
    const JsonField pointField = source.geometry.member("points"), radiusField = source.geometry.member("radii");
    std::vector<float> points = readFloats(pointField, 3, source.files);
    std::vector<float> radii = readRadii(radiusField, 1, source.files);
    uint32_t pointCount = elementCount(pointField, points.size(), 3);
    // Every control point has its own radius, as both go up below with a single point count.
    if (radii.size() != pointCount)
        radiusField.fail("has " + std::to_string(radii.size()) + " radii, expected one per point (" +
                         std::to_string(pointCount) + ")");
    // Must be worked out before a point is repeated; otherwise the default segments would take in
    // the copy and draw an extra piece at the end.
    const std::vector<uint32_t> segments = curveSegments(source, pointCount, degree);
    std::vector<float> colours = vertexColours(source, pointCount, "point");
    // Without a "segments" list there are `degree` fewer segments than points, so a tie comes only
    // from an explicit list. The radii are extended as well, since they are uploaded with the
    // points under one count.
    if (tiedWithPrimitives(colours, pointCount, segments.size())) {
        repeatLast(points, 3);
        repeatLast(radii, 1);
        repeatLast(colours, 3);
        ++pointCount;
    }
    // The colour buffer stands last so that a count of 3 leaves it out. Its size is the fourth
    // entry, in the same order.
    const uint32_t ids[] = {0, 2, 4, 1}, sizes[] = {3 * sizeof(float), sizeof(uint32_t), sizeof(float), 3 * sizeof(float)};
    const uint32_t bufferCount = colours.empty() ? 3 : 4;
    ErrorText error;
    const uint32_t geometry =
        ApiSetupBSplinesGeometry(source.tracer.id(), kind, ids, sizes, bufferCount, source.material, error);
    check(geometry != kNoGeometry, source.geometry.path(), error);
    // Only the buffers with one element per point share this upload. The segments have a count of
    // their own and go through the separate call below.
    const uint32_t pointIds[] = {0, 4};
    const void* pointData[] = {points.data(), radii.data()};
    check(ApiUploadGeometryBuffers(source.tracer.id(), geometry, pointCount, pointIds, pointData, 2, error) == 1,
          source.geometry.path(), error);
    check(ApiUploadGeometryBSplineIdx(source.tracer.id(), geometry, segments.data(),
                                      static_cast<uint32_t>(segments.size()), error) == 1,
          source.geometry.path(), error);
    uploadColours(source, geometry, colours);
    finishGeometry(source, geometry);
}

using KindBuilder = std::function<void(const GeometrySource&)>;

const std::map<std::string, KindBuilder>& kindBuilders() {
    using namespace quillray;
    // Built on first use and then kept. An entry here is all that a new kind of custom primitives
    // needs: the name becomes valid in scenes and appears in the error message. Buffer ids have no
    // fixed meaning across kinds: 4 holds radii for spheres but the "w" edges for parallelepipeds.
    static const std::map<std::string, KindBuilder> builders = {
        {"spheres",
         [](const GeometrySource& s) {
             buildPrimitives(s, KindParticleSet, "primitives.cu::__intersection__sphere",
                             {{"centres", 0, 3}, {"radii", 4, 1}});
         }},
        {"spheres_with_axes",
         [](const GeometrySource& s) {
             buildPrimitives(s, KindParticleSetTex, "primitives.cu::__intersection__sphere_axes",
                             {{"centres", 0, 3}, {"radii", 4, 1}, {"first_axes", 2, 3}, {"second_axes", 3, 3}});
         }},
        {"bezier",
         [](const GeometrySource& s) {
             // Each primitive has four control points in separate buffers and two radii together
             // in one, so "radii" holds twice as many floats as there are primitives.
             buildPrimitives(s, KindBezier, "primitives.cu::__intersection__bezier",
                             {{"p0", 0, 3}, {"p1", 3, 3}, {"p2", 5, 3}, {"p3", 6, 3}, {"radii", 4, 2}});
         }},
        {"parallelograms",
         [](const GeometrySource& s) {
             buildPrimitives(s, KindParallelograms, "primitives.cu::__intersection__parallelogram",
                             {{"corners", 0, 3}, {"u", 2, 3}, {"v", 3, 3}});
         }},
        {"parallelepipeds",
         [](const GeometrySource& s) {
             buildPrimitives(s, KindParallelepipeds, "primitives.cu::__intersection__parallelepiped",
                             {{"corners", 0, 3}, {"u", 2, 3}, {"v", 3, 3}, {"w", 4, 3}});
         }},
        {"mesh", buildMesh},
        {"curves_linear", [](const GeometrySource& s) { buildCurves(s, KindCurvesLinear, 1); }},
        {"bspline_quadratic", [](const GeometrySource& s) { buildCurves(s, KindBSplineQuadratic, 2); }},
        {"bspline_cubic", [](const GeometrySource& s) { buildCurves(s, KindBSplineCubic, 3); }},
    };
    return builders;
}

std::string kindList() {
    std::string list;
    // The map is ordered by name, so the list comes out alphabetically, beginning "bezier,
    // bspline_cubic".
    for (const auto& [name, builder] : kindBuilders())
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

}  // namespace

// The kind is settled before the material is looked at, so a geometry with both wrong is reported
// for its kind.
void buildGeometry(const Tracer& tracer, const JsonField& geometry, const SceneFiles& files, const SceneNames& names) {
    const JsonField kindField = geometry.member("kind");
    const std::string kind = kindField.string();
    const auto builder = kindBuilders().find(kind);
    if (builder == kindBuilders().end())
        kindField.fail("unknown geometry kind \"" + kind + "\" (expected one of " + kindList() + ")");
    const uint32_t material = names.material(geometry.member("material"));
    builder->second(GeometrySource{tracer, geometry, files, material});
}

}  // namespace qr7render
