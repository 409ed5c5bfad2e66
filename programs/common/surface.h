// The surface point of a closest hit in world space, for every kind of primitive: triangles
// (face normal, or interpolated normals of buffers 3/4; uv of buffers 5/6), built-in curves
// (normal from the curve parameter) and custom primitives (normal and uv reported by their
// intersection programs), with a tangent along u where the primitive defines one, and the
// primitive's size, which bounds how far rays leaving it are offset (ray_offset.h).
#pragma once

#include "hit_record.h"
#include "primitive_hit.h"
#include "vector_math.h"

#include <qr7cpu/device.h>

#include <cstring>

namespace quillray::programs {

struct SurfacePoint {
    float3 position;
    float3 geometricNormal;  // unit, facing the incoming ray
    float3 shadingNormal;    // unit, on the side of geometricNormal
    float3 tangent;          // world-space direction of increasing u, or zero where there is none
    float2 uv;
    bool frontFace;          // the ray hit the side the primitive's own normal points to
    float extent;            // the primitive's size (below), infinite where it is not known
};

namespace surface_detail {

using qr7cpu::uint3;

inline float3 interpolate(float3 a, float3 b, float3 c, float2 w) { return a * (1.0f - w.x - w.y) + b * w.x + c * w.y; }

inline float2 interpolate(float2 a, float2 b, float2 c, float2 w) {
    const float w0 = 1.0f - w.x - w.y;
    return {a.x * w0 + b.x * w.x + c.x * w.y, a.y * w0 + b.y * w.x + c.y * w.y};
}

// A per-vertex attribute of buffer `values`, indexed by the triangles of buffer `indices` when
// the mesh has one, else by its vertex indices.
template <class T>
T vertexAttribute(const GeometryData& mesh, unsigned values, unsigned indices, uint3 face, float2 barycentrics) {
    const unsigned primitive = qr7cpu::device::optixGetPrimitiveIndex();
    const uint3 corners = hasBuffer(mesh, indices) ? element<uint3>(mesh, indices, primitive) : face;
    return interpolate(element<T>(mesh, values, corners.x), element<T>(mesh, values, corners.y),
                       element<T>(mesh, values, corners.z), barycentrics);
}

// A primitive's size: how thick a solid is (a sphere's radius, a box's shortest edge, a tube's
// larger radius) and how wide a flat one (its longest edge, which a sliver cannot shrink).
struct ObjectSurface {
    float3 geometricNormal;
    float3 shadingNormal;
    float2 uv;
    float3 tangent{0.0f, 0.0f, 0.0f};
    float extent = INFINITY;
};

inline float longest(float a, float b, float c) { return maxOf(a, maxOf(b, c)); }
inline float shortest(float a, float b, float c) { return minOf(a, minOf(b, c)); }

// The direction of increasing u on a triangle with texture coordinates.
inline float3 uvTangent(float3 edge1, float3 edge2, float2 uv0, float2 uv1, float2 uv2) {
    const float du1 = uv1.x - uv0.x, dv1 = uv1.y - uv0.y;
    const float du2 = uv2.x - uv0.x, dv2 = uv2.y - uv0.y;
    const float determinant = du1 * dv2 - du2 * dv1;
    if (!(std::fabs(determinant) > 0.0f))
        return {0.0f, 0.0f, 0.0f};
    return (edge1 * dv2 - edge2 * dv1) / determinant;
}

inline ObjectSurface triangle(const GeometryData& mesh) {
    const uint3 face = element<uint3>(mesh, 2, qr7cpu::device::optixGetPrimitiveIndex());
    const float3 v0 = element<float3>(mesh, 0, face.x);
    const float3 edge1 = element<float3>(mesh, 0, face.y) - v0;
    const float3 edge2 = element<float3>(mesh, 0, face.z) - v0;
    const float3 faceNormal = cross(edge1, edge2);
    const float2 barycentrics = qr7cpu::device::optixGetTriangleBarycentrics();
    const float3 shading = hasBuffer(mesh, 3) ? vertexAttribute<float3>(mesh, 3, 4, face, barycentrics) : faceNormal;
    const float extent = longest(length(edge1), length(edge2), length(edge2 - edge1));
    if (!hasBuffer(mesh, 5))
        return {faceNormal, shading, barycentrics, edge1, extent};
    const unsigned primitive = qr7cpu::device::optixGetPrimitiveIndex();
    const uint3 corners = hasBuffer(mesh, 6) ? element<uint3>(mesh, 6, primitive) : face;
    const float2 uv0 = element<float2>(mesh, 5, corners.x);
    const float2 uv1 = element<float2>(mesh, 5, corners.y);
    const float2 uv2 = element<float2>(mesh, 5, corners.z);
    return {faceNormal, shading, interpolate(uv0, uv1, uv2, barycentrics), uvTangent(edge1, edge2, uv0, uv1, uv2),
            extent};
}

// The centre of a curve segment at parameter u: the uniform B-spline basis of its degree.
inline float3 curveCentre(const float3* p, OptixPrimitiveType type, float u) {
    const float s = 1.0f - u;
    switch (type) {
    case OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE:
        return p[0] * (0.5f * s * s) + p[1] * (0.5f + u * s) + p[2] * (0.5f * u * u);
    case OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE: {
        const float u2 = u * u, u3 = u2 * u;
        return p[0] * (s * s * s / 6.0f) + p[1] * ((3.0f * u3 - 6.0f * u2 + 4.0f) / 6.0f) +
               p[2] * ((-3.0f * u3 + 3.0f * u2 + 3.0f * u + 1.0f) / 6.0f) + p[3] * (u3 / 6.0f);
    }
    default:
        return lerp(p[0], p[1], u);
    }
}

// The normal of a round curve points from the centre at the hit's curve parameter to the hit.
inline ObjectSurface curve(const GeometryData& curves, float3 objectPosition) {
    const unsigned first = element<unsigned>(curves, 2, qr7cpu::device::optixGetPrimitiveIndex());
    const float3* points = &element<float3>(curves, 0, first);
    const float u = qr7cpu::device::optixGetCurveParameter();
    const float3 normal = objectPosition - curveCentre(points, qr7cpu::device::optixGetPrimitiveType(), u);
    return {normal, normal, {u, 0.0f}, curveCentre(points, qr7cpu::device::optixGetPrimitiveType(), 1.0f) - points[0]};
}

// Parallelograms and parallelepipeds take u along their first edge, spheres around their z axis.
// A kind of the host's own has no known size.
inline ObjectSurface customPrimitive(const GeometryData& geometry) {
    const float3 normal = reportedNormal();
    const float2 uv = reportedUv();
    const unsigned i = qr7cpu::device::optixGetPrimitiveIndex();
    switch (geometry.kind) {
    case KindParallelograms: {
        const float3 u = element<float3>(geometry, 2, i);
        return {normal, normal, uv, u, maxOf(length(u), length(element<float3>(geometry, 3, i)))};
    }
    case KindParticleSet:
        return {normal, normal, uv, {-normal.y, normal.x, 0.0f}, element<float>(geometry, 4, i)};
    case KindParticleSetTex:
        return {normal, normal, uv, {0.0f, 0.0f, 0.0f}, element<float>(geometry, 4, i)};
    case KindParallelepipeds:
        return {normal, normal, uv, {0.0f, 0.0f, 0.0f},
                shortest(length(element<float3>(geometry, 2, i)), length(element<float3>(geometry, 3, i)),
                         length(element<float3>(geometry, 4, i)))};
    case KindBezier: {
        const float2 radii = element<float2>(geometry, 4, i);
        return {normal, normal, uv, {0.0f, 0.0f, 0.0f}, maxOf(radii.x, radii.y)};
    }
    default:
        return {normal, normal, uv};
    }
}

inline bool sameBits(float3 a, float3 b) { return std::memcmp(&a, &b, sizeof(float3)) == 0; }

inline ObjectSurface objectSurface(const GeometryData& geometry, float3 objectPosition) {
    switch (qr7cpu::device::optixGetPrimitiveType()) {
    case OPTIX_PRIMITIVE_TYPE_TRIANGLE:
        return triangle(geometry);
    case OPTIX_PRIMITIVE_TYPE_CUSTOM:
        return customPrimitive(geometry);
    default:
        return curve(geometry, objectPosition);
    }
}

}  // namespace surface_detail

inline SurfacePoint surfaceAtHit(const GeometryData& geometry) {
    using namespace qr7cpu::device;
    const float t = optixGetRayTmax();
    const float3 direction = optixGetWorldRayDirection();
    const float3 objectPosition = optixGetObjectRayOrigin() + optixGetObjectRayDirection() * t;
    const surface_detail::ObjectSurface local = surface_detail::objectSurface(geometry, objectPosition);

    float3 geometric = normalize(optixTransformNormalFromObjectToWorldSpace(local.geometricNormal));
    // Most primitives have one normal for both: the same bits give the same world normal.
    float3 shading = surface_detail::sameBits(local.shadingNormal, local.geometricNormal)
                         ? geometric
                         : normalize(optixTransformNormalFromObjectToWorldSpace(local.shadingNormal));
    const bool frontFace = dot(geometric, direction) < 0.0f;
    if (!frontFace)
        geometric = -geometric;
    if (dot(shading, geometric) < 0.0f)
        shading = -shading;
    const float3 tangent = optixTransformVectorFromObjectToWorldSpace(local.tangent);
    // An instance's transform scales the size as it scales the primitive along its normal.
    const float scale = length(optixTransformVectorFromObjectToWorldSpace(local.geometricNormal)) /
                        length(local.geometricNormal);
    return {optixGetWorldRayOrigin() + direction * t, geometric, shading, tangent, local.uv, frontFace,
            local.extent * scale};
}

}  // namespace quillray::programs
