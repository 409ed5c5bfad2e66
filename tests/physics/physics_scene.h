// Scenes for checking the path tracer's physics against analytic answers: TestScene's pinhole
// camera at (0, 0, 5) looking at the origin, materials of every program, spheres,
// parallelograms and parallelepipeds, a textured environment, the path length, and the camera
// ray through any point of a pixel, so that a test can average an analytic radiance over
// exactly the area a pixel's samples cover.
#pragma once

#include "../programs_render/test_scene.h"

#include <quillray7/records.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace qr7test {

// A material: its radiance program ("file::entry"; the occlusion program is the same file's
// __closesthit__occlusion) and the parameters it sets.
struct Material {
    const char* program;
    std::vector<std::pair<const char*, float>> floats = {};
    std::vector<std::pair<const char*, float3>> float3s = {};
    std::vector<std::pair<const char*, int32_t>> ints = {};
};

inline constexpr const char* kDiffuse = "diffuse.cu::__closesthit__diffuse";
inline constexpr const char* kMetal = "metal.cu::__closesthit__metal";
inline constexpr const char* kDielectric = "dielectric.cu::__closesthit__dielectric";
inline constexpr const char* kEmissive = "emissive.cu::__closesthit__emissive";
inline constexpr const char* kUnlit = "unlit.cu::__closesthit__unlit";

// An emissive material of the given white radiance; `flags` as the material's (2: two-sided).
Material emissive(float radiance, int32_t flags = 2);

// White lights of the given radiance.
quillray::LightData sphereLight(float3 centre, float radius, float radiance);
// A rectangle facing down (-z) at height `height`, over [x0, x1] x [y0, y1].
quillray::LightData rectangleLight(float x0, float y0, float x1, float y1, float height, float radiance);

struct Ray {
    float3 origin;
    float3 direction;  // unit
};

// TestScene's camera ray through image point (column, row) of an image of options.width x
// options.height pixels, both measured from its top left corner: pixel (x, y) covers
// [x, x + 1) x [y, y + 1).
Ray cameraRay(const SceneOptions& options, float column, float row);

class PhysicsScene : public TestScene {
public:
    using TestScene::TestScene;

    uint32_t material(const Material& material);
    uint32_t sphere(uint32_t material, float3 centre, float radius);
    uint32_t parallelogram(uint32_t material, float3 corner, float3 u, float3 v);
    uint32_t parallelepiped(uint32_t material, float3 corner, float3 u, float3 v, float3 w);

    // path_seg_range: scatterings before Russian roulette, and the most scatterings of a path.
    void pathSegments(int beforeRoulette, int maximum);
    // A pinhole camera of TestScene's field of view at `eye` looking at `target`, y up.
    void view(float3 eye, float3 target);
    // An integer scene variable.
    void variable(const char* name, int32_t value);
    // An equirectangular environment of float RGBA texels, rows from the top of the sky.
    void environment(uint32_t width, uint32_t height, const std::vector<float4>& texels);

    // Gathers the denoiser's guides from the next launch on.
    void saveGuides();

    std::vector<float4> image() const;
    std::vector<float4> albedo() const;
    std::vector<float4> normals() const;
};

}  // namespace qr7test
