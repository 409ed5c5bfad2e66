// What next-event estimation samples (EmitterData, include/quillray7/records.h): the scene's
// lights and the primitives of emissive materials. Each is sampled from a surface point, and the
// density of that sampling is known for a direction that a BSDF sample took to it, for multiple
// importance sampling. Lights are not geometry: shadow rays pass through them, radiance rays
// find them through the light tree (light_tree.h). Emissive primitives are geometry: radiance
// rays hit them, and shadow rays towards them end just before the point sampled on them.
#pragma once

#include "ray_sphere.h"
#include "sampling.h"
#include "vector_math.h"

#include <quillray7/records.h>

#include <cmath>
#include <numbers>

namespace quillray::programs {

// A direction towards an emitter with the distance to the point sampled on it, the light it
// brings divided by the density of the sample in solid angle (`weight`), and that density.
// Zero weight: no light.
struct LightSample {
    float3 direction{0.0f, 0.0f, 1.0f};
    float distance = 0.0f;
    float3 weight{0.0f, 0.0f, 0.0f};
    float pdf = 0.0f;
};

// A radiance ray's meeting with a light: where, the light's radiance, and the density in solid
// angle with which sampling that light from the ray's origin finds that direction.
struct LightHit {
    float distance = INFINITY;
    float3 radiance{0.0f, 0.0f, 0.0f};
    float pdf = 0.0f;
};

inline bool isLight(const EmitterData& emitter) {
    return emitter.kind == EMITTER_SPHERE_LIGHT || emitter.kind == EMITTER_PARALLELOGRAM_LIGHT;
}

namespace emitter_detail {

inline bool twoSided(const EmitterData& emitter) { return (emitter.flags & EMITTER_TWO_SIDED) != 0; }

inline float coneDensity(float cosMax) { return 1.0f / (2.0f * std::numbers::pi_v<float> * (1.0f - cosMax)); }

// The density in solid angle of a point sampled uniformly over an area, seen at `distance` with
// the cosine `cosine` between the surface's normal and the direction.
inline float areaDensity(float area, float distance, float cosine) {
    return distance * distance / (std::fabs(cosine) * area);
}

// The light a direction brings from a point sampled uniformly over the emitter's area, where
// the emitter's unit normal is `normal`. Zero from a side that does not shine.
inline LightSample fromArea(const EmitterData& emitter, float3 point, float3 onEmitter, float3 normal) {
    const float3 toEmitter = onEmitter - point;
    const float distanceSquared = squaredLength(toEmitter);
    if (!(distanceSquared > 0.0f))
        return {};
    const float distance = std::sqrt(distanceSquared);
    const float3 direction = toEmitter / distance;
    const float cosine = -dot(normal, direction);
    if (!(cosine > 0.0f) && !(twoSided(emitter) && cosine < 0.0f))
        return {};
    const float pdf = areaDensity(emitter.area, distance, cosine);
    return {direction, distance, emitter.radiance * (1.0f / pdf), pdf};
}

inline float3 planeNormal(const EmitterData& emitter) { return normalize(cross(emitter.u, emitter.v)); }

// A point uniformly over the whole sphere: for a two-sided sphere lighting its own inside.
inline LightSample sphereFromInside(const EmitterData& emitter, float3 point, float u1, float u2) {
    const float z = 1.0f - 2.0f * u1;
    const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    const float phi = 2.0f * std::numbers::pi_v<float> * u2;
    const float3 outward{r * std::cos(phi), r * std::sin(phi), z};
    return fromArea(emitter, point, emitter.position + outward * emitter.radius, -outward);
}

// Uniform over the cone of directions the sphere fills. From inside, a light sphere lights
// nothing; an emissive two-sided sphere is sampled over its area.
inline LightSample sphere(const EmitterData& emitter, float3 point, float u1, float u2) {
    const float3 toCentre = emitter.position - point;
    const float distanceSquared = squaredLength(toCentre);
    const float radiusSquared = emitter.radius * emitter.radius;
    if (distanceSquared <= radiusSquared)
        return emitter.kind == EMITTER_SPHERE && twoSided(emitter) ? sphereFromInside(emitter, point, u1, u2)
                                                                    : LightSample{};
    const float centreDistance = std::sqrt(distanceSquared);
    const float cosMax = std::sqrt(1.0f - radiusSquared / distanceSquared);
    const float3 axis = toCentre / centreDistance;
    const float3 direction = Frame(axis).toWorld(uniformCone(u1, u2, cosMax));
    // Distance to the near side of the sphere along the direction.
    const float along = dot(toCentre, direction);
    const float across = maxOf(0.0f, radiusSquared - (distanceSquared - along * along));
    const float pdf = coneDensity(cosMax);
    return {direction, along - std::sqrt(across), emitter.radiance * (1.0f / pdf), pdf};
}

inline LightSample parallelogram(const EmitterData& emitter, float3 point, float u1, float u2) {
    return fromArea(emitter, point, emitter.position + emitter.u * u1 + emitter.v * u2, planeNormal(emitter));
}

// Uniform over the triangle: barycentrics from the square root of u1.
inline LightSample triangle(const EmitterData& emitter, float3 point, float u1, float u2) {
    const float s = std::sqrt(u1);
    const float3 onTriangle = emitter.position + emitter.u * (s * (1.0f - u2)) + emitter.v * (s * u2);
    return fromArea(emitter, point, onTriangle, planeNormal(emitter));
}

// The side of a cylinder as a point sees it: the points of the side that face it are those whose
// angle around the axis lies within `halfArc` of the point's own, cos(halfArc) = radius / the
// point's distance from the axis. None (halfArc 0) from within the radius of the axis's line:
// only the caps at the ends could face the point, and they are not sampled.
struct CylinderView {
    Frame frame;  // around the axis, the first tangent towards the point
    float halfArc = 0.0f;
};

inline CylinderView cylinderView(const EmitterData& cylinder, float3 point) {
    const float3 axis = normalize(cylinder.u);
    const float3 offset = point - cylinder.position;
    const float3 across = offset - axis * dot(offset, axis);
    const float distance = length(across);
    if (!(distance > cylinder.radius) || !(cylinder.radius > 0.0f))
        return {Frame(axis), 0.0f};
    // The tangent of unit length: the frame takes a short one (a tiny scene's) for none at all.
    return {Frame(axis, across / distance), std::acos(cylinder.radius / distance)};
}

// The area of the strip of the side that faces the point.
inline float facingArea(const EmitterData& cylinder, const CylinderView& view) {
    return 2.0f * view.halfArc * cylinder.radius * length(cylinder.u);
}

// Uniform over the facing strip of the side: along the axis with u1, around it with u2. Points
// behind the axis would be hidden by the cylinder itself. Kept out of line (as is its density):
// inlined, its arithmetic keeps the compiler from inlining the other kinds' samplers.
[[gnu::noinline]] inline LightSample cylinder(const EmitterData& emitter, float3 point, float u1, float u2) {
    const CylinderView view = cylinderView(emitter, point);
    if (!(view.halfArc > 0.0f))
        return {};
    const float angle = (2.0f * u2 - 1.0f) * view.halfArc;
    const float3 normal = view.frame.toWorld({std::cos(angle), std::sin(angle), 0.0f});
    const float3 onSide = emitter.position + emitter.u * u1 + normal * emitter.radius;
    EmitterData strip = emitter;  // the facing strip: its area, shining outwards only
    strip.area = facingArea(emitter, view);
    strip.flags &= ~EMITTER_TWO_SIDED;
    return fromArea(strip, point, onSide, normal);
}

// The density of a direction from `origin` that hit the cylinder's segment at `distance`: that of
// the facing strip where the hit lies on the side, zero on a cap (the segment's sphere ends).
[[gnu::noinline]] inline float cylinderDensity(const EmitterData& emitter, float3 origin, float3 direction,
                                                float distance) {
    const CylinderView view = cylinderView(emitter, origin);
    if (!(view.halfArc > 0.0f))
        return 0.0f;
    const float3 axis = view.frame.normal();
    const float3 offset = origin + direction * distance - emitter.position;
    const float along = dot(offset, axis);
    if (!(along >= 0.0f && along <= length(emitter.u)))
        return 0.0f;
    const float cosine = -dot(normalize(offset - axis * along), direction);
    return cosine > 0.0f ? areaDensity(facingArea(emitter, view), distance, cosine) : 0.0f;
}

// The density of a direction towards an emitter hit at `distance`, as sampleEmitter chooses it.
inline float sphereDensity(const EmitterData& emitter, float3 origin, float3 direction, float distance) {
    const float distanceSquared = squaredLength(emitter.position - origin);
    const float radiusSquared = emitter.radius * emitter.radius;
    if (distanceSquared > radiusSquared)
        return coneDensity(std::sqrt(1.0f - radiusSquared / distanceSquared));
    if (emitter.kind != EMITTER_SPHERE || !twoSided(emitter))
        return 0.0f;
    const float3 outward = (origin + direction * distance - emitter.position) / emitter.radius;
    return areaDensity(emitter.area, distance, dot(outward, direction));
}

inline bool intersectSphere(const EmitterData& light, float3 origin, float3 direction, float tmin, float tmax,
                            LightHit& hit) {
    const float distanceSquared = squaredLength(light.position - origin);
    if (distanceSquared <= light.radius * light.radius)
        return false;  // inside: the light shines only outwards
    Interval span;
    if (!programs::intersectSphere(origin, direction, light.position, light.radius, span))
        return false;
    if (!(span.near > tmin && span.near < tmax))
        return false;
    hit = {span.near, light.radiance, sphereDensity(light, origin, direction, span.near)};
    return true;
}

inline bool intersectParallelogram(const EmitterData& light, float3 origin, float3 direction, float tmin,
                                   float tmax, LightHit& hit) {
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
    hit = {t, light.radiance, t * t / facing};
    return true;
}

}  // namespace emitter_detail

// An emissive primitive's size as ray offsets measure it (surface.h): a sphere's or a cylinder's
// radius, a flat primitive's longest edge.
inline float emitterSize(const EmitterData& emitter) {
    if (emitter.kind == EMITTER_SPHERE || emitter.kind == EMITTER_CYLINDER)
        return emitter.radius;
    const float edges = std::fmax(length(emitter.u), length(emitter.v));
    return emitter.kind == EMITTER_TRIANGLE ? std::fmax(edges, length(emitter.v - emitter.u)) : edges;
}

inline LightSample sampleEmitter(const EmitterData& emitter, float3 point, float u1, float u2) {
    switch (emitter.kind) {
    case EMITTER_SPHERE_LIGHT:
    case EMITTER_SPHERE:
        return emitter_detail::sphere(emitter, point, u1, u2);
    case EMITTER_PARALLELOGRAM_LIGHT:
    case EMITTER_PARALLELOGRAM:
        return emitter_detail::parallelogram(emitter, point, u1, u2);
    case EMITTER_TRIANGLE:
        return emitter_detail::triangle(emitter, point, u1, u2);
    case EMITTER_CYLINDER:
        return emitter_detail::cylinder(emitter, point, u1, u2);
    default:
        return {};
    }
}

// The density in solid angle with which sampleEmitter from `origin` finds the direction of a
// radiance ray that hit the emissive primitive at `distance`.
inline float emitterDensity(const EmitterData& emitter, float3 origin, float3 direction, float distance) {
    switch (emitter.kind) {
    case EMITTER_SPHERE:
        return emitter_detail::sphereDensity(emitter, origin, direction, distance);
    case EMITTER_PARALLELOGRAM:
    case EMITTER_TRIANGLE:
        return emitter_detail::areaDensity(emitter.area, distance,
                                           dot(emitter_detail::planeNormal(emitter), direction));
    case EMITTER_CYLINDER:
        return emitter_detail::cylinderDensity(emitter, origin, direction, distance);
    default:
        return 0.0f;
    }
}

// The light a ray meets between tmin and tmax, if any. Emissive primitives are found by the
// scene's own intersection instead.
inline bool intersectLight(const EmitterData& light, float3 origin, float3 direction, float tmin, float tmax,
                           LightHit& hit) {
    switch (light.kind) {
    case EMITTER_SPHERE_LIGHT:
        return emitter_detail::intersectSphere(light, origin, direction, tmin, tmax, hit);
    case EMITTER_PARALLELOGRAM_LIGHT:
        return emitter_detail::intersectParallelogram(light, origin, direction, tmin, tmax, hit);
    default:
        return false;
    }
}

}  // namespace quillray::programs
