/*
 * Builds a renderable scene by turning plain C++ values into calls on the library's C interface,
 * addressed to the instance whose id the tracer member supplies. Textures and materials come back
 * as handles that later calls take, so a textured object is built in the order texture, diffuse,
 * then spheres, mesh or curves. Geometry takes two steps: a setup call declares buffers by id and
 * element size, then upload calls fill them. The light helpers at the end only fill records and
 * need no scene.
 */
#include "host_scene.h"

#include <quillray7/quillray7.h>

namespace qr7bench {
namespace {

using qr7render::check;
using qr7render::ErrorText;

// The geometry setup calls report failure with this value, so a geometry handle of 0 passes the
// checks below, whereas a material or texture handle of 0 counts as refused.
constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;
constexpr int32_t kAddressWrap = 0;

// The interface takes 32-bit counts, so a container passed through here must hold fewer than 2^32
// elements.
uint32_t count(size_t elements) { return static_cast<uint32_t>(elements); }

}  // namespace

HostScene::HostScene(uint32_t width, uint32_t height) : m_tracer(width, height, {}) {}

void HostScene::environment(float3 ambient, float3 background) {
    const char* names[] = {"ambient_color", "bg_color"};
    const float3 values[] = {ambient, background};
    // Names and values pair up by index. The two colours are passed as one flat run of floats,
    // which works because float3 is three packed floats: the background starts at the fourth.
    ApiUpdateVariables(id(), nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                       nullptr, nullptr, 0, names, &values[0].x, 2);
    ErrorText error;
    check(ApiSetMissProgram(id(), "miss.cu::__miss__background", error) == 1, "the miss program", error);
}

void HostScene::camera(float3 eye, float3 target, float fovDegrees) {
    const float up[3] = {0.0f, 1.0f, 0.0f};
    // The camera id goes straight into the call that makes it current, and the result of that
    // second call is the one checked.
    const uint32_t camera = ApiSetupCamera(id(), "camera.cu::__raygen__pinhole", &eye.x, &target.x, up, fovDegrees,
                                           0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0, nullptr, 0);
    ErrorText error;
    check(ApiSetCurrentCamera(id(), camera, error) == 1, "the camera", error);
}

void HostScene::lights(const std::vector<LightData>& lights) {
    // This call has no error buffer, so the check gets an empty text.
    check(ApiSetupLights(id(), lights.data(), count(lights.size())) == 1, "the lights", {});
}

uint32_t HostScene::texture(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    ErrorText error;
    // Four channels of 8 bits. No byte count is passed, so rgba must hold width * height * 4
    // bytes: 16 for a 2 x 2 texture.
    const uint32_t texture = ApiSetupTexture(id(), width, height, 8, 4, kAddressWrap, rgba.data(), error);
    // Zero must be refused along with the all-ones value, because diffuse() reads a handle of 0 as
    // no texture.
    check(texture != 0 && texture != 0xFFFFFFFFu, "a texture", error);
    return texture;
}

uint32_t HostScene::diffuse(float3 colour, uint32_t colourTexture) {
    const char* float3Names[] = {"base_color"};
    const uint32_t textures[] = {colourTexture};
    // Without a texture the array still holds one entry, a 0, and the count of 0 tells the call to
    // ignore it.
    const uint64_t textureCount = colourTexture ? 1 : 0;
    ErrorText error;
    const uint32_t material =
        ApiSetupMaterial(id(), "diffuse.cu::__closesthit__diffuse", "diffuse.cu::__closesthit__occlusion", nullptr,
                         nullptr, 0, nullptr, nullptr, 0, float3Names, &colour.x, 1, nullptr, nullptr, 0, textures,
                         textureCount, nullptr, 0, nullptr, 0, nullptr, 0, uint32_t(textureCount), error);
    check(material != 0, "a material", error);
    return material;
}

void HostScene::spheres(uint32_t material, const std::vector<float3>& centres, const std::vector<float>& radii,
                        const std::vector<float3>& colours) {
    // Ids, sizes and data match by index. The colours come last so that leaving them out only
    // lowers the buffer count from 3 to 2. One element count, that of the centres, covers the
    // buffers, so radii and any colours must be just as many.
    const uint32_t ids[] = {0, 4, 1}, sizes[] = {sizeof(float3), sizeof(float), sizeof(float3)};
    const void* data[] = {centres.data(), radii.data(), colours.data()};
    const uint32_t buffers = colours.empty() ? 2 : 3;
    ErrorText error;
    const uint32_t geometry = ApiSetupPrimitivesGeometry(
        id(), quillray::KindParticleSet, "primitives.cu::__intersection__sphere", ids, sizes, buffers, material, error);
    check(geometry != kNoGeometry, "the spheres", error);
    check(ApiUploadGeometryBuffers(id(), geometry, count(centres.size()), ids, data, buffers, error) == 1,
          "the spheres", error);
}

void HostScene::mesh(uint32_t material, const TriangleMesh& mesh) {
    // Normals (buffer 3) and texture coordinates (buffer 5) are indexed by the faces (buffer 2).
    const uint32_t ids[] = {0, 2, 3, 5};
    // A face is one element of three indices, so the upload below passes a third of the index
    // count: 12 indices make 4 triangles.
    const uint32_t sizes[] = {sizeof(float3), 3 * sizeof(uint32_t), sizeof(float3), sizeof(float2)};
    ErrorText error;
    const uint32_t geometry = ApiSetupTrianglesGeometry(id(), quillray::KindMesh, ids, sizes, 4, material, error);
    check(geometry != kNoGeometry, "a mesh", error);
    // This one count also serves the normals and texture coordinates, so both vectors must be as
    // long as the vertices.
    const uint32_t vertices = count(mesh.vertices.size());
    check(ApiUploadGeometryMeshFaces(id(), geometry, mesh.vertices.data(), vertices, mesh.faces.data(),
                                     count(mesh.faces.size() / 3), error) == 1,
          "a mesh's faces", error);
    check(ApiUploadGeometryMeshNormals(id(), geometry, mesh.normals.data(), vertices, nullptr, 0, error) == 1,
          "a mesh's normals", error);
    check(ApiUploadGeometryMeshTexCoords(id(), geometry, mesh.uvs.data(), vertices, nullptr, 0, error) == 1,
          "a mesh's texture coordinates", error);
}

void HostScene::curves(uint32_t material, const Curves& curves) {
    const uint32_t ids[] = {0, 2, 4}, sizes[] = {sizeof(float3), sizeof(uint32_t), sizeof(float)};
    ErrorText error;
    const uint32_t geometry = ApiSetupBSplinesGeometry(id(), curves.kind, ids, sizes, 3, material, error);
    check(geometry != kNoGeometry, "curves", error);
    // The generic upload takes one element count for its buffers, which fits points and radii. The
    // segments differ in number, so buffer 2 is declared above but filled by its own call.
    const uint32_t pointIds[] = {0, 4};
    const void* pointData[] = {curves.points.data(), curves.radii.data()};
    check(ApiUploadGeometryBuffers(id(), geometry, count(curves.points.size()), pointIds, pointData, 2, error) == 1,
          "the curves' points", error);
    check(
        ApiUploadGeometryBSplineIdx(id(), geometry, curves.segments.data(), count(curves.segments.size()), error) == 1,
        "the curves' segments", error);
}

namespace {

LightData light(quillray::LightKind kind, float3 position, float3 colour, float intensity) {
    // Value-initialised, so the shape fields a caller does not set, such as the radius or the
    // edges, stay zero.
    LightData light{};
    light.kind = kind;
    light.position = position;
    light.color = colour;
    light.intensity = intensity;
    return light;
}

}  // namespace

LightData sphereLight(float3 centre, float radius, float3 colour, float intensity) {
    LightData sphere = light(quillray::LIGHT_SPHERE, centre, colour, intensity);
    sphere.radius = radius;
    return sphere;
}

LightData parallelogramLight(float3 corner, float3 u, float3 v, float3 colour, float intensity) {
    LightData parallelogram = light(quillray::LIGHT_PARALLELOGRAM, corner, colour, intensity);
    parallelogram.u = u;
    parallelogram.v = v;
    return parallelogram;
}

}  // namespace qr7bench
