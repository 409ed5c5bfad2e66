// Preprocessing of custom primitives: one bounding box per primitive, some input vectors
// normalised or reoriented in place. One thread per primitive.
#pragma once

#include <qr7cpu/optix.h>
#include <qr7cpu/vector_types.h>

namespace quillray {

using qr7cpu::float2;
using qr7cpu::float3;
using qr7cpu::OptixAabb;

void _preprocessingParticleSet(int n, OptixAabb* aabb, const float3* centres, const float* radii);
void _preprocessingParticleSetTex(int n, OptixAabb* aabb, const float3* centres, float3* firstAxes,
                                  float3* secondAxes, const float* radii);
void _preprocessingBezier(int n, OptixAabb* aabb, const float2* radii, const float3* p0, const float3* p1,
                          const float3* p2, const float3* p3);
void _preprocessingParallelograms(int n, OptixAabb* aabb, const float3* corners, const float3* u, const float3* v);
void _preprocessingParallelepipeds(int n, OptixAabb* aabb, const float3* corners, const float3* u, const float3* v,
                                   float3* w);

}  // namespace quillray
