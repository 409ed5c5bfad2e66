// Arithmetic helpers that kernels and device programs name as on a GPU.
//
// Where a GPU instruction is a fast approximation (rsqrt, exp2, log2) the CPU uses the accurate
// function: results are then at least as good, though not bit-identical to a GPU's. Kernels and
// programs are compiled with -ffp-contract=off, so a fused multiply-add happens only where fmaf
// is written. Denormals are flushed to zero by the worker threads' FP settings (FTZ and DAZ).
#pragma once

#include <qr7cpu/vector_types.h>

#include <cmath>

namespace qr7cpu {

inline float rsqrtf(float x) { return 1.0f / std::sqrt(x); }
inline float __saturatef(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : (x == x ? x : 0.0f)); }
inline float __expf(float x) { return std::exp(x); }
inline float __exp2f(float x) { return std::exp2(x); }
inline float __log2f(float x) { return std::log2(x); }
inline float __powf(float x, float y) { return std::pow(x, y); }

inline float3 make_float3(float x, float y, float z) { return {x, y, z}; }
inline float4 make_float4(float x, float y, float z, float w) { return {x, y, z, w}; }

}  // namespace qr7cpu
