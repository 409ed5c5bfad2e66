// Emitters of the scene's lights and of emissive primitives, in world space (instances place
// every geometry with the identity).
#include "render/emitters.h"

#include "common/vector_math.h"

#include <cmath>
#include <numbers>

namespace quillray {
namespace {

using namespace programs;

constexpr float kPi = std::numbers::pi_v<float>;

bool finite(float3 a) { return isFinite(a); }

float meanRadiance(float3 radiance) { return (radiance.x + radiance.y + radiance.z) / 3.0f; }

EmitterData emitterOf(uint32_t kind, bool twoSided, float3 position, float3 radiance) {
    EmitterData emitter{};
    emitter.kind = kind;
    emitter.flags = twoSided ? EMITTER_TWO_SIDED : 0u;
    emitter.position = position;
    emitter.radiance = radiance;
    return emitter;
}

float3 radianceOf(const EmissiveGeometry& geometry, uint32_t primitive) {
    return geometry.colours ? geometry.radiance * geometry.colours[primitive] : geometry.radiance;
}

// Unsampled unless its intensity is positive and finite: the tree then never chooses it, and a BSDF
// sample that hits it keeps all its light (a bad one shows the bad colour there).
void append(EmitterData emitter, std::vector<EmitterData>& emitters) {
    const float intensity = emitterIntensity(emitter);
    if (!(intensity > 0.0f) || !std::isfinite(intensity))
        emitter.flags |= EMITTER_UNSAMPLED;
    emitters.push_back(emitter);
}

EmitterData sphere(uint32_t kind, bool twoSided, float3 centre, float radius, float3 radiance) {
    EmitterData emitter = emitterOf(kind, twoSided, centre, radiance);
    emitter.radius = radius;
    emitter.area = radius > 0.0f ? 4.0f * kPi * radius * radius : 0.0f;  // none: unsampled
    return emitter;
}

EmitterData planar(uint32_t kind, bool twoSided, float3 corner, float3 u, float3 v, float3 radiance, float share) {
    EmitterData emitter = emitterOf(kind, twoSided, corner, radiance);
    emitter.u = u;
    emitter.v = v;
    emitter.area = share * length(cross(u, v));
    return emitter;
}

}  // namespace

bool lightEmitter(const LightData& light, EmitterData& emitter) {
    const float3 radiance = light.color * light.intensity;
    switch (light.kind) {
    case LIGHT_SPHERE:
        emitter = sphere(EMITTER_SPHERE_LIGHT, false, light.position, light.radius, radiance);
        break;
    case LIGHT_PARALLELOGRAM:
        emitter = planar(EMITTER_PARALLELOGRAM_LIGHT, false, light.position, light.u, light.v, radiance, 1.0f);
        break;
    default:
        return false;
    }
    // A light that is not finite stays in the tree: the samples it spoils show the bad colour.
    if (emitterIntensity(emitter) <= 0.0f)
        emitter.flags |= EMITTER_UNSAMPLED;
    return true;
}

void appendSpheres(const EmissiveGeometry& geometry, const float3* centres, const float* radii, uint32_t count,
                   std::vector<EmitterData>& emitters) {
    for (uint32_t i = 0; i < count; ++i)
        append(sphere(EMITTER_SPHERE, geometry.twoSided, centres[i], radii[i], radianceOf(geometry, i)), emitters);
}

void appendParallelograms(const EmissiveGeometry& geometry, const float3* corners, const float3* u, const float3* v,
                          uint32_t count, std::vector<EmitterData>& emitters) {
    for (uint32_t i = 0; i < count; ++i)
        append(planar(EMITTER_PARALLELOGRAM, geometry.twoSided, corners[i], u[i], v[i], radianceOf(geometry, i), 1.0f),
               emitters);
}

void appendCylinders(const EmissiveGeometry& geometry, const float3* points, const float* radii, uint32_t pointCount,
                     const uint32_t* segments, uint32_t segmentCount, std::vector<EmitterData>& emitters) {
    for (uint32_t i = 0; i < segmentCount; ++i) {
        EmitterData emitter = emitterOf(EMITTER_CYLINDER, true, {0.0f, 0.0f, 0.0f}, radianceOf(geometry, i));
        const uint32_t first = segments[i];
        // A cone (ends of different radii) is left to the paths, as is a segment past the points
        // or of no length.
        if (uint64_t{first} + 1 < pointCount && radii[first] == radii[first + 1] &&
            length(points[first + 1] - points[first]) > 0.0f) {
            emitter.position = points[first];
            emitter.u = points[first + 1] - points[first];
            emitter.radius = radii[first];
            emitter.area = 2.0f * kPi * emitter.radius * length(emitter.u);
        }
        append(emitter, emitters);
    }
}

void appendTriangles(const EmissiveGeometry& geometry, const float3* vertices, uint32_t vertexCount,
                     const qr7cpu::uint3* faces, uint32_t faceCount, std::vector<EmitterData>& emitters) {
    for (uint32_t i = 0; i < faceCount; ++i) {
        const qr7cpu::uint3 face = faces[i];
        if (face.x >= vertexCount || face.y >= vertexCount || face.z >= vertexCount) {
            EmitterData none = emitterOf(EMITTER_TRIANGLE, false, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
            none.flags |= EMITTER_UNSAMPLED;
            emitters.push_back(none);
            continue;
        }
        const float3 a = vertices[face.x];
        append(planar(EMITTER_TRIANGLE, geometry.twoSided, a, vertices[face.y] - a, vertices[face.z] - a,
                      radianceOf(geometry, i), 0.5f),
               emitters);
    }
}

float emitterIntensity(const EmitterData& emitter) {
    if (!finite(emitter.position) || !finite(emitter.u) || !finite(emitter.v) || !std::isfinite(emitter.radius))
        return NAN;
    const float radiance = meanRadiance(emitter.radiance);
    if (!(emitter.area > 0.0f))
        return 0.0f;
    if (emitter.kind == EMITTER_CYLINDER)
        return radiance * emitter.area / kPi;  // seen across the axis: 2 r L
    const bool sphere = emitter.kind == EMITTER_SPHERE || emitter.kind == EMITTER_SPHERE_LIGHT;
    return radiance * (sphere ? emitter.area / 4.0f : emitter.area);  // a sphere shows its disc
}

}  // namespace quillray
