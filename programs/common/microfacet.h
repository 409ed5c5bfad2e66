// The GGX (Trowbridge-Reitz) microfacet distribution with Smith's height-correlated masking, in
// the local frame of a surface (z = normal), and sampling of its visible normals (Heitz, "Sampling
// the GGX Distribution of Visible Normals", JCGT 2018).
#pragma once

#include "vector_math.h"

#include <cmath>
#include <numbers>

namespace quillray::programs {

class Ggx {
public:
    // `alpha` = roughness squared, at least kMinimumAlpha.
    explicit Ggx(float alpha) : m_alpha(alpha) {}

    static constexpr float kMinimumAlpha = 1e-3f;

    float alpha() const { return m_alpha; }

    // Density of micro-normals m (unit, local frame) per projected area.
    float distribution(float3 m) const {
        if (m.z <= 0.0f)
            return 0.0f;
        const float a2 = m_alpha * m_alpha;
        const float t = m.z * m.z * (a2 - 1.0f) + 1.0f;
        return a2 / (std::numbers::pi_v<float> * t * t);
    }

    // Smith's auxiliary function of a direction.
    float lambda(float3 w) const {
        const float cos2 = w.z * w.z;
        if (cos2 <= 0.0f)
            return INFINITY;
        const float tan2 = std::fmax(0.0f, 1.0f - cos2) / cos2;
        return 0.5f * (std::sqrt(1.0f + m_alpha * m_alpha * tan2) - 1.0f);
    }

    float masking(float3 w) const { return 1.0f / (1.0f + lambda(w)); }
    float maskingShadowing(float3 wo, float3 wi) const { return 1.0f / (1.0f + lambda(wo) + lambda(wi)); }

    // A micro-normal visible from wo (wo.z > 0), distributed as masking(wo) D(m) (wo.m) / wo.z.
    float3 sampleVisibleNormal(float3 wo, float u1, float u2) const {
        const float3 stretched = normalize({m_alpha * wo.x, m_alpha * wo.y, wo.z});
        const float lengthSquared = stretched.x * stretched.x + stretched.y * stretched.y;
        const float3 t1 = lengthSquared > 0.0f ? float3{-stretched.y, stretched.x, 0.0f} / std::sqrt(lengthSquared)
                                               : float3{1.0f, 0.0f, 0.0f};
        const float3 t2 = cross(stretched, t1);
        const float r = std::sqrt(u1);
        const float phi = 2.0f * std::numbers::pi_v<float> * u2;
        const float p1 = r * std::cos(phi);
        const float s = 0.5f * (1.0f + stretched.z);
        const float p2 = (1.0f - s) * std::sqrt(std::fmax(0.0f, 1.0f - p1 * p1)) + s * r * std::sin(phi);
        const float p3 = std::sqrt(std::fmax(0.0f, 1.0f - p1 * p1 - p2 * p2));
        const float3 m = t1 * p1 + t2 * p2 + stretched * p3;
        return normalize({m_alpha * m.x, m_alpha * m.y, std::fmax(1e-7f, m.z)});
    }

    // Density in solid angle of a reflected direction wi sampled through sampleVisibleNormal.
    float reflectionPdf(float3 wo, float3 wi) const {
        const float3 m = normalize(wo + wi);
        return masking(wo) * distribution(m) / (4.0f * wo.z);
    }

private:
    float m_alpha;
};

inline float3 reflect(float3 w, float3 n) { return n * (2.0f * dot(w, n)) - w; }

}  // namespace quillray::programs
