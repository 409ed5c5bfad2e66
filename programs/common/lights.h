// Sampling the scene's lights (LightData, include/quillray7/records.h) from a surface point, for
// next-event estimation. Lights are not geometry: rays never hit them, they are reached only by
// these samples.
#pragma once

#include "sampling.h"
#include "vector_math.h"

#include <quillray7/records.h>

#include <cmath>
#include <numbers>

namespace quillray::programs {

// A direction towards a light with the distance to the point sampled on it and the light it
// brings, already divided by the density of the sample in solid angle. Zero weight: no light.
struct LightSample {
    float3 direction{0.0f, 0.0f, 1.0f};
    float distance = 0.0f;
    float3 weight{0.0f, 0.0f, 0.0f};
};

namespace light_detail {

inline float3 radiance(const LightData& light) { return light.color * light.intensity; }

// Uniform over the cone of directions the sphere fills; nothing from inside the sphere.
inline LightSample sphere(const LightData& light, float3 point, float u1, float u2) {
    const float3 toCentre = light.position - point;
    const float distanceSquared = squaredLength(toCentre);
    const float radiusSquared = light.radius * light.radius;
    if (distanceSquared <= radiusSquared)
        return {};
    const float centreDistance = std::sqrt(distanceSquared);
    const float cosMax = std::sqrt(1.0f - radiusSquared / distanceSquared);
    const float3 axis = toCentre / centreDistance;
    const float3 direction = Frame(axis).toWorld(uniformCone(u1, u2, cosMax));
    // Distance to the near side of the sphere along the direction.
    const float along = dot(toCentre, direction);
    const float across = std::fmax(0.0f, radiusSquared - (distanceSquared - along * along));
    const float solidAngle = 2.0f * std::numbers::pi_v<float> * (1.0f - cosMax);
    return {direction, along - std::sqrt(across), radiance(light) * solidAngle};
}

// Uniform over the area; the light shines only on the side its normal u x v points to.
inline LightSample parallelogram(const LightData& light, float3 point, float u1, float u2) {
    const float3 onLight = light.position + light.u * u1 + light.v * u2;
    const float3 toLight = onLight - point;
    const float distanceSquared = squaredLength(toLight);
    const float3 area = cross(light.u, light.v);
    const float distance = std::sqrt(distanceSquared);
    const float3 direction = toLight / distance;
    const float cosLight = -dot(area, direction);  // |u x v| cos(theta) on the light
    if (!(cosLight > 0.0f) || !(distanceSquared > 0.0f))
        return {};
    return {direction, distance, radiance(light) * (cosLight / distanceSquared)};
}

}  // namespace light_detail

inline LightSample sampleLight(const LightData& light, float3 point, float u1, float u2) {
    switch (light.kind) {
    case LIGHT_SPHERE:
        return light_detail::sphere(light, point, u1, u2);
    case LIGHT_PARALLELOGRAM:
        return light_detail::parallelogram(light, point, u1, u2);
    default:
        return {};
    }
}

}  // namespace quillray::programs
