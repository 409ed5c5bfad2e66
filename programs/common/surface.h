// The surface point of a closest hit in world space, for every kind of primitive: triangles
// (face normal, or interpolated normals of buffers 3/4), built-in curves (normal from the curve
// parameter) and custom primitives (normal and uv reported by their intersection programs).
#pragma once

#include "hit_record.h"
#include "primitive_hit.h"
#include "vector_math.h"

#include <qr7cpu/device.h>

namespace quillray::programs {

struct SurfacePoint {
    float3 position;
    float3 geometricNormal;  // unit, facing the incoming ray
    float3 shadingNormal;    // unit, on the side of geometricNormal
    float2 uv;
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

struct ObjectSurface {
    float3 geometricNormal;
    float3 shadingNormal;
    float2 uv;
};

inline ObjectSurface triangle(const GeometryData& mesh) {
    const uint3 face = element<uint3>(mesh, 2, qr7cpu::device::optixGetPrimitiveIndex());
    const float3 v0 = element<float3>(mesh, 0, face.x);
    const float3 edge1 = element<float3>(mesh, 0, face.y) - v0;
    const float3 edge2 = element<float3>(mesh, 0, face.z) - v0;
    const float3 faceNormal = cross(edge1, edge2);
    const float2 barycentrics = qr7cpu::device::optixGetTriangleBarycentrics();
    const float3 shading = hasBuffer(mesh, 3) ? vertexAttribute<float3>(mesh, 3, 4, face, barycentrics) : faceNormal;
    const float2 uv = hasBuffer(mesh, 5) ? vertexAttribute<float2>(mesh, 5, 6, face, barycentrics) : barycentrics;
    return {faceNormal, shading, uv};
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
    return {normal, normal, {u, 0.0f}};
}

inline ObjectSurface customPrimitive() {
    const float3 normal = reportedNormal();
    return {normal, normal, reportedUv()};
}

inline ObjectSurface objectSurface(const GeometryData& geometry, float3 objectPosition) {
    switch (qr7cpu::device::optixGetPrimitiveType()) {
    case OPTIX_PRIMITIVE_TYPE_TRIANGLE:
        return triangle(geometry);
    case OPTIX_PRIMITIVE_TYPE_CUSTOM:
        return customPrimitive();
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
    float3 shading = normalize(optixTransformNormalFromObjectToWorldSpace(local.shadingNormal));
    if (dot(geometric, direction) > 0.0f)
        geometric = -geometric;
    if (dot(shading, geometric) < 0.0f)
        shading = -shading;
    return {optixGetWorldRayOrigin() + direction * t, geometric, shading, local.uv};
}

}  // namespace quillray::programs
