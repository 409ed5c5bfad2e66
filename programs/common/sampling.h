// Directions sampled around a normal: the cosine-weighted hemisphere of a Lambertian surface
// and the cone of directions towards a sphere.
#pragma once

#include "vector_math.h"

#include <cmath>
#include <numbers>

namespace quillray::programs {

// An orthonormal frame around a unit normal (Duff et al., "Building an Orthonormal Basis,
// Revisited": no branch on the normal's largest component, no loss of precision near the poles).
class Frame {
public:
    explicit Frame(float3 normal) : m_normal(normal) {
        const float sign = std::copysign(1.0f, normal.z);
        const float a = -1.0f / (sign + normal.z);
        const float b = normal.x * normal.y * a;
        m_tangent = {1.0f + sign * normal.x * normal.x * a, sign * b, -sign * normal.x};
        m_bitangent = {b, sign + normal.y * normal.y * a, -normal.y};
    }

    float3 toWorld(float3 local) const { return m_tangent * local.x + m_bitangent * local.y + m_normal * local.z; }

private:
    float3 m_normal;
    float3 m_tangent;
    float3 m_bitangent;
};

// A direction of the upper hemisphere (z up) with density cos(theta) / pi.
inline float3 cosineHemisphere(float u1, float u2) {
    const float radius = std::sqrt(u1);
    const float phi = 2.0f * std::numbers::pi_v<float> * u2;
    return {radius * std::cos(phi), radius * std::sin(phi), std::sqrt(std::fmax(0.0f, 1.0f - u1))};
}

// A direction inside the cone around z whose half-angle has the cosine `cosMax`, uniform in
// solid angle (density 1 / (2 pi (1 - cosMax))).
inline float3 uniformCone(float u1, float u2, float cosMax) {
    const float cosTheta = 1.0f - u1 * (1.0f - cosMax);
    const float sinTheta = std::sqrt(std::fmax(0.0f, 1.0f - cosTheta * cosTheta));
    const float phi = 2.0f * std::numbers::pi_v<float> * u2;
    return {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
}

}  // namespace quillray::programs
