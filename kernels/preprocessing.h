// Preprocessing of custom primitives: one bounding box per primitive, some input vectors
// normalised or reoriented in place. One thread per primitive.
//
// `displacement` is how far a displacement texture can move a sphere's or a parallelogram's
// surface outwards, as a fraction of its radius or shorter edge (quillray7/displacement.h): 0
// without a texture. Their boxes grow to hold the displaced surface.
#pragma once

#include <qr7cpu/optix.h>
#include <qr7cpu/vector_types.h>

namespace quillray {

using qr7cpu::float2;
using qr7cpu::float3;
using qr7cpu::OptixAabb;

void _preprocessingParticleSet(int n, OptixAabb* aabb, const float3* centres, const float* radii,
                               float displacement);
void _preprocessingParticleSetTex(int n, OptixAabb* aabb, const float3* centres, float3* firstAxes,
                                  float3* secondAxes, const float* radii, float displacement);
void _preprocessingBezier(int n, OptixAabb* aabb, const float2* radii, const float3* p0, const float3* p1,
                          const float3* p2, const float3* p3);
void _preprocessingParallelograms(int n, OptixAabb* aabb, const float3* corners, const float3* u, const float3* v,
                                  float displacement);
void _preprocessingParallelepipeds(int n, OptixAabb* aabb, const float3* corners, const float3* u, const float3* v,
                                   float3* w);

}  // namespace quillray
