// The scene's lights (LightData, include/quillray7/records.h): sampled from a surface point for
// next-event estimation, and found along radiance rays, which see them, for multiple importance
// sampling. Lights are not geometry: shadow rays pass through them and they cast no shadow.
#pragma once

#include "ray_sphere.h"
#include "sampling.h"
#include "vector_math.h"

#include <quillray7/records.h>

#include <cmath>
#include <numbers>

namespace quillray::programs {

// A direction towards a light with the distance to the point sampled on it, the light it
// brings divided by the density of the sample in solid angle (`weight`), and that density.
// Zero weight: no light.
struct LightSample {
    float3 direction{0.0f, 0.0f, 1.0f};
    float distance = 0.0f;
    float3 weight{0.0f, 0.0f, 0.0f};
    float pdf = 0.0f;
};

// A radiance ray's meeting with a light: where, the light's radiance, and the density with which
// next-event estimation from the ray's origin samples that direction.
struct LightHit {
    float distance = INFINITY;
    float3 radiance{0.0f, 0.0f, 0.0f};
    float pdf = 0.0f;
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
    return {direction, along - std::sqrt(across), radiance(light) * solidAngle, 1.0f / solidAngle};
}

inline bool intersectSphere(const LightData& light, float3 origin, float3 direction, float tmin, float tmax,
                            LightHit& hit) {
    const float distanceSquared = squaredLength(light.position - origin);
    const float radiusSquared = light.radius * light.radius;
    if (distanceSquared <= radiusSquared)
        return false;  // inside: the light shines only outwards
    Interval span;
    if (!programs::intersectSphere(origin, direction, light.position, light.radius, span))
        return false;
    if (!(span.near > tmin && span.near < tmax))
        return false;
    const float cosMax = std::sqrt(1.0f - radiusSquared / distanceSquared);
    hit = {span.near, radiance(light), 1.0f / (2.0f * std::numbers::pi_v<float> * (1.0f - cosMax))};
    return true;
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
    return {direction, distance, radiance(light) * (cosLight / distanceSquared), distanceSquared / cosLight};
}

inline bool intersectParallelogram(const LightData& light, float3 origin, float3 direction, float tmin, float tmax,
                                   LightHit& hit) {
    const float3 area = cross(light.u, light.v);
    const float facing = -dot(area, direction);  // |u x v| cos(theta) on the light
    if (!(facing > 0.0f))
        return false;  // parallel, or the back side
    const float t = dot(area, origin - light.position) / facing;
    if (!(t > tmin && t < tmax))
        return false;
    const float3 local = origin + direction * t - light.position;
    const float a = dot(cross(local, light.v), area) / squaredLength(area);
    const float b = dot(cross(light.u, local), area) / squaredLength(area);
    if (a < 0.0f || a > 1.0f || b < 0.0f || b > 1.0f)
        return false;
    hit = {t, radiance(light), t * t / facing};
    return true;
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

// The nearest light a ray meets between tmin and tmax, if any.
inline bool intersectLight(const LightData& light, float3 origin, float3 direction, float tmin, float tmax,
                           LightHit& hit) {
    switch (light.kind) {
    case LIGHT_SPHERE:
        return light_detail::intersectSphere(light, origin, direction, tmin, tmax, hit);
    case LIGHT_PARALLELOGRAM:
        return light_detail::intersectParallelogram(light, origin, direction, tmin, tmax, hit);
    default:
        return false;
    }
}

}  // namespace quillray::programs
