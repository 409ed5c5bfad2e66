/*
 * Computes one axis-aligned box per custom primitive. In each kernel a thread derives its
 * primitive index, returns if that is n or more, and otherwise touches only element i of the
 * arrays, so threads need no order among themselves. Two kernels also rewrite inputs in place: the
 * textured particle kernel its axes, the parallelepiped kernel its w vectors.
 */
#include "preprocessing.h"

#include <qr7cpu/device_math.h>
#include <qr7cpu/kernel.h>

#include <algorithm>
#include <cmath>

namespace quillray {
namespace {

using qr7cpu::blockDim;
using qr7cpu::blockIdx;
using qr7cpu::threadIdx;

// Whole blocks are launched, so the last one can run past the primitive count; this is why each
// kernel tests i >= n before touching an array. With 256 threads per block, thread 3 of block 2
// gets 2 * 256 + 3 = 515.
inline int primitiveIndex() { return int(blockIdx.x * blockDim.x + threadIdx.x); }

inline float3 add(const float3& a, const float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline float3 sub(const float3& a, float s) { return {a.x - s, a.y - s, a.z - s}; }
inline float3 add(const float3& a, float s) { return {a.x + s, a.y + s, a.z + s}; }
inline float3 scale(const float3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// fmin and fmax return the other operand when one is NaN, so a NaN coordinate drops out of a box
// unless both operands are NaN.
inline float3 minOf(const float3& a, const float3& b) {
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)};
}
inline float3 maxOf(const float3& a, const float3& b) {
    return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)};
}
// y-term first, then fused multiply-adds of the x- and z-terms.
inline float dot(const float3& a, const float3& b) { return fmaf(a.z, b.z, fmaf(a.x, b.x, a.y * b.y)); }
inline float3 cross(const float3& a, const float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline OptixAabb boxOf(const float3& lo, const float3& hi) { return {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z}; }

// The box of a set of points.
template <size_t N>
OptixAabb boundsOf(const float3 (&points)[N]) {
    float3 lo = points[0], hi = points[0];
    for (size_t k = 1; k < N; ++k) {
        lo = minOf(lo, points[k]);
        hi = maxOf(hi, points[k]);
    }
    return boxOf(lo, hi);
}

// A sphere's box, its radius grown by the displacement's fraction.
inline OptixAabb particleBox(const float3& centre, float radius, float displacement) {
    // A radius of 2 with displacement 0.25 reaches 2.5 from the centre on every axis.
    const float reach = radius + radius * displacement;
    return boxOf(sub(centre, reach), add(centre, reach));
}

// How far the displacement can lift a parallelogram: along the unit normal u x v, by its fraction
// of the shorter edge. Nothing for a degenerate parallelogram, which has no normal.
inline float3 displacementLift(const float3& u, const float3& v, float displacement) {
    const float3 normal = cross(u, v);
    const float area = std::sqrt(dot(normal, normal));
    // Written as a negated comparison so that a NaN area takes this exit as well as zero, before
    // the division below.
    if (!(area > 0.0f))
        return {0.0f, 0.0f, 0.0f};
    const float shorterEdge = std::fmin(std::sqrt(dot(u, u)), std::sqrt(dot(v, v)));
    // The cross product is as long as the area, so dividing by the area makes it a unit vector.
    // For u = (2, 0, 0), v = (0, 3, 0) and displacement 0.1, the normal is (0, 0, 6), the area 6
    // and the shorter edge 2, giving a lift of (0, 0, 0.2).
    return scale(normal, displacement * shorterEdge / area);
}

}  // namespace

void _preprocessingParticleSet(int n, OptixAabb* aabb, const float3* centres, const float* radii,
                               float displacement) {
    const int i = primitiveIndex();
    if (i >= n)
        return;
    aabb[i] = particleBox(centres[i], radii[i], displacement);
}

void _preprocessingParticleSetTex(int n, OptixAabb* aabb, const float3* centres, float3* firstAxes,
                                  float3* secondAxes, const float* radii, float displacement) {
    const int i = primitiveIndex();
    if (i >= n)
        return;
    const float3 a = scale(firstAxes[i], qr7cpu::rsqrtf(dot(firstAxes[i], firstAxes[i])));
    firstAxes[i] = a;
    const float3 b = secondAxes[i];
    const float d = dot(a, b);
    // Takes out of b its part along a, which is right only because a already has unit length. With
    // a = (1, 0, 0) and b = (3, 4, 0), d is 3 and (0, 4, 0) remains, stored as (0, 1, 0).
    float3 orthogonal{b.x - a.x * d, b.y - a.y * d, b.z - a.z * d};
    orthogonal = scale(orthogonal, qr7cpu::rsqrtf(dot(orthogonal, orthogonal)));
    secondAxes[i] = orthogonal;
    aabb[i] = particleBox(centres[i], radii[i], displacement);
}

void _preprocessingBezier(int n, OptixAabb* aabb, const float2* radii, const float3* p0, const float3* p1,
                          const float3* p2, const float3* p3) {
    const int i = primitiveIndex();
    if (i >= n)
        return;
    // The larger radius pads the whole curve; a negative or NaN result counts as 0.
    const float r = std::fmax(0.0f, std::fmax(radii[i].x, radii[i].y));
    // A Bezier curve stays within the convex hull of its control points, so padding all four by r
    // encloses it without solving for its extremes. The box may be larger than the tightest one.
    const float3 lo = minOf(minOf(sub(p0[i], r), sub(p1[i], r)), minOf(sub(p2[i], r), sub(p3[i], r)));
    const float3 hi = maxOf(maxOf(add(p0[i], r), add(p1[i], r)), maxOf(add(p2[i], r), add(p3[i], r)));
    aabb[i] = boxOf(lo, hi);
}

void _preprocessingParallelograms(int n, OptixAabb* aabb, const float3* corners, const float3* u, const float3* v,
                                  float displacement) {
    const int i = primitiveIndex();
    if (i >= n)
        return;
    const float3 p = corners[i];
    const float3 pu = add(p, u[i]);
    const float3 puv = add(pu, v[i]);
    const float3 pv = add(p, v[i]);
    const float3 lift = displacementLift(u[i], v[i], displacement);
    const float3 points[8] = {p, pu, pv, puv, add(p, lift), add(pu, lift), add(pv, lift), add(puv, lift)};
    aabb[i] = boundsOf(points);
}

void _preprocessingParallelepipeds(int n, OptixAabb* aabb, const float3* corners, const float3* u, const float3* v,
                                   float3* w) {
    const int i = primitiveIndex();
    if (i >= n)
        return;
    const float3 U = u[i], V = v[i];
    float3 W = w[i];
    // A negative triple product means u, v, w are left-handed. The flipped w is stored, so the box
    // is built from the same vector the array keeps, and a second run changes nothing. For u = (1,
    // 0, 0), v = (0, 1, 0), w = (0, 0, -2) the product is -2 and w becomes (0, 0, 2).
    if (dot(W, cross(U, V)) < 0.0f) {
        W = {-W.x, -W.y, -W.z};
        w[i] = W;
    }
    const float3 p = corners[i];
    const float3 pu = add(p, U), pv = add(p, V), pw = add(p, W);
    const float3 puv = add(pu, V);
    const float3 points[8] = {p, pu, pv, pw, puv, add(pw, V), add(pu, W), add(puv, W)};
    aabb[i] = boundsOf(points);
}

}  // namespace quillray
