// Vector arithmetic of the device programs on the CUDA vector types.
//
// Images are compiled with -ffp-contract=off: every product and sum here rounds on its own, so
// one device and several devices compute the same bits. Nothing here fuses.
#pragma once

#include <qr7cpu/vector_types.h>

#include <cmath>

namespace quillray::programs {

using qr7cpu::float2;
using qr7cpu::float3;
using qr7cpu::float4;

inline float3 operator+(float3 a, float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline float3 operator-(float3 a, float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float3 operator-(float3 a) { return {-a.x, -a.y, -a.z}; }
inline float3 operator*(float3 a, float3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float3 operator*(float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float3 operator*(float s, float3 a) { return a * s; }
inline float3 operator/(float3 a, float s) { return a * (1.0f / s); }
inline float3& operator+=(float3& a, float3 b) { return a = a + b; }
inline float3& operator*=(float3& a, float3 b) { return a = a * b; }
inline float3& operator*=(float3& a, float s) { return a = a * s; }

inline float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float3 cross(float3 a, float3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float squaredLength(float3 a) { return dot(a, a); }
inline float length(float3 a) { return std::sqrt(dot(a, a)); }
inline float3 normalize(float3 a) { return a / length(a); }
// std::fmax and std::fmin without their call into libm (a few per light sample, on every path):
// the same results as glibc's, the other operand for a quiet NaN, signed zeros alike (x when x and
// y compare equal). Only a signalling NaN, which no arithmetic produces, differs.
inline float maxOf(float x, float y) { return x >= y ? x : (y == y ? y : x); }
inline float minOf(float x, float y) { return x <= y ? x : (y == y ? y : x); }

inline float maxComponent(float3 a) { return maxOf(a.x, maxOf(a.y, a.z)); }
inline bool isFinite(float3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// a + (b - a) * s
inline float3 lerp(float3 a, float3 b, float s) { return a + (b - a) * s; }

inline float3 xyz(float4 a) { return {a.x, a.y, a.z}; }

}  // namespace quillray::programs
