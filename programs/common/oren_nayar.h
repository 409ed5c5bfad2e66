// Fujii's improved Oren-Nayar lobe for a white surface: f (without the cosine) for roughness
// sigma in [0, 1]; sigma 0 is Lambert's 1 / pi. Local frame, z = normal.
#pragma once

#include "vector_math.h"

#include <cmath>
#include <numbers>

namespace quillray::programs {

inline float orenNayarSingle(float sigma, float3 wo, float3 wi) {
    constexpr float pi = std::numbers::pi_v<float>;
    const float a = 1.0f / (pi + (0.5f * pi - 2.0f / 3.0f) * sigma);
    const float s = dot(wi, wo) - wi.z * wo.z;
    const float t = s > 0.0f ? maxOf(wi.z, wo.z) : 1.0f;
    return a + sigma * a * s / t;
}

}  // namespace quillray::programs
