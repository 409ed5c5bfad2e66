// A scene built through the library's C interface with Quillray's own device programs: one
// instance, its camera, lights, textures, diffuse materials and geometry. Every refused call
// throws (qr7render::check) naming what was being set up.
#pragma once

#include "tracer.h"

#include <quillray7/records.h>

#include <cstdint>
#include <vector>

namespace qr7bench {

using qr7cpu::float2;
using quillray::float3;
using quillray::LightData;

// The module images (in the library's `cuda` folder) that the scenes' programs come from.
inline constexpr const char* kSceneModules[] = {"camera.ir", "miss.ir", "diffuse.ir", "primitives.ir"};

// A triangle mesh with a normal and texture coordinates per vertex.
struct TriangleMesh {
    std::vector<float3> vertices;
    std::vector<float3> normals;
    std::vector<float2> uvs;
    std::vector<uint32_t> faces;  // three vertex indices per triangle
};

struct Curves {
    uint32_t kind;  // quillray::KindCurvesLinear, KindBSplineQuadratic or KindBSplineCubic
    std::vector<float3> points;
    std::vector<float> radii;        // one per point
    std::vector<uint32_t> segments;  // the first point of each segment
};

class HostScene {
public:
    HostScene(uint32_t width, uint32_t height);

    uint32_t id() const { return m_tracer.id(); }
    uint32_t width() const { return m_tracer.width(); }
    uint32_t height() const { return m_tracer.height(); }

    // The constant environment scattered rays find, and what the camera sees where it misses.
    void environment(float3 ambient, float3 background);
    void camera(float3 eye, float3 target, float fovDegrees);
    void lights(const std::vector<LightData>& lights);

    // An RGBA8 texture, rows top first, wrapping.
    uint32_t texture(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
    // A diffuse material; its colour is multiplied by the texture's where one is given.
    uint32_t diffuse(float3 colour, uint32_t colourTexture = 0);

    // Spheres, with a colour each (buffer 1) when `colours` is not empty.
    void spheres(uint32_t material, const std::vector<float3>& centres, const std::vector<float>& radii,
                 const std::vector<float3>& colours = {});
    void mesh(uint32_t material, const TriangleMesh& mesh);
    void curves(uint32_t material, const Curves& curves);

private:
    qr7render::Tracer m_tracer;
};

LightData sphereLight(float3 centre, float radius, float3 colour, float intensity);
// Shines on the side of u x v.
LightData parallelogramLight(float3 corner, float3 u, float3 v, float3 colour, float intensity);

}  // namespace qr7bench
