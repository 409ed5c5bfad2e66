// The diffuse (Lambertian) material for radiance rays.
//
// Colour: base_color x the geometry's const_color. Light reaching the hit: the material's own
// emission (light_emission x colour), every light of the scene through a shadow ray, and the
// constant environment of `ambient_color` through one cosine-distributed shadow ray. The path
// then goes on in a cosine-distributed direction. At the camera ray's hit the programs record
// the albedo and normal guides and the hit for the hit-position and id images.
#include "common/hit_record.h"
#include "common/lights.h"
#include "common/occlusion.h"
#include "common/path_state.h"
#include "common/sampling.h"
#include "common/surface.h"

#include <device_program.h>

#include <numbers>

namespace quillray::programs {
namespace {

float3 diffuseColour(const HitRecordData& record) {
    return xyz(record.material.base_color) * record.geometry.const_color;
}

void recordFirstHit(PathState& path, const SurfacePoint& surface, const GeometryData& geometry, float3 colour) {
    path.albedo = colour;
    path.normal = surface.shadingNormal;
    path.firstHit = {surface.position, optixGetRayTmax(), idEntry(geometry.id, optixGetPrimitiveIndex())};
}

// Next-event estimation: each light once, weighted by the Lambertian BRDF colour / pi.
float3 directLight(PathState& path, const SurfacePoint& surface) {
    float3 sum{0.0f, 0.0f, 0.0f};
    for (unsigned i = 0; i < params.light_count; ++i) {
        const float u1 = path.random.uniform();
        const float u2 = path.random.uniform();
        const LightSample sample = sampleLight(params.lights[i], surface.position, u1, u2);
        const float cosine = dot(surface.shadingNormal, sample.direction);
        if (!(cosine > 0.0f) || dot(surface.geometricNormal, sample.direction) <= 0.0f)
            continue;
        if (maxComponent(sample.weight) <= 0.0f)
            continue;
        if (unoccluded(surface.position, sample.direction, sample.distance - params.scene_epsilon))
            sum += sample.weight * (cosine / std::numbers::pi_v<float>);
    }
    return sum;
}

// The environment sampled with the BRDF's own density: cos / pi cancels the BRDF's 1 / pi and
// the cosine, so an unblocked direction brings the ambient colour itself.
float3 ambientLight(PathState& path, const Frame& frame, const SurfacePoint& surface) {
    const float u1 = path.random.uniform();
    const float u2 = path.random.uniform();
    const float3 direction = frame.toWorld(cosineHemisphere(u1, u2));
    if (dot(surface.geometricNormal, direction) <= 0.0f)
        return {0.0f, 0.0f, 0.0f};
    return unoccluded(surface.position, direction, INFINITY) ? params.ambient_color : float3{0.0f, 0.0f, 0.0f};
}

void scatter(PathState& path, const Frame& frame, const SurfacePoint& surface, float3 colour) {
    const float u1 = path.random.uniform();
    const float u2 = path.random.uniform();
    const float3 direction = frame.toWorld(cosineHemisphere(u1, u2));
    if (dot(surface.geometricNormal, direction) <= 0.0f)
        return;  // below the surface: the path ends
    path.throughput *= colour;
    path.origin = surface.position;
    path.direction = direction;
    path.scattered = true;
}

}  // namespace
}  // namespace quillray::programs

extern "C" void __closesthit__diffuse() {
    using namespace quillray::programs;
    PathState& path = currentPath();
    const HitRecordData& record = hitRecord();
    const SurfacePoint surface = surfaceAtHit(record.geometry);
    const float3 colour = diffuseColour(record);
    if (path.isCameraRay())
        recordFirstHit(path, surface, record.geometry, colour);

    path.add(colour * record.material.light_emission);
    const Frame frame(surface.shadingNormal);
    path.add(colour * (directLight(path, surface) + ambientLight(path, frame, surface)));
    path.ambientSampled = true;
    scatter(path, frame, surface, colour);
}
