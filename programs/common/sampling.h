// Directions sampled around a normal: the cosine-weighted hemisphere of a Lambertian surface,
// the cone of directions towards a sphere, and the weights that combine strategies.
#pragma once

#include "vector_math.h"

#include <cmath>
#include <numbers>

namespace quillray::programs {

// An orthonormal frame around a unit normal (Duff et al., "Building an Orthonormal Basis,
// Revisited": no branch on the normal's largest component, no loss of precision near the poles).
class Frame {
public:
    Frame() : Frame(float3{0.0f, 0.0f, 1.0f}) {}
    explicit Frame(float3 normal) : m_normal(normal) {
        const float sign = std::copysign(1.0f, normal.z);
        const float a = -1.0f / (sign + normal.z);
        const float b = normal.x * normal.y * a;
        m_tangent = {1.0f + sign * normal.x * normal.x * a, sign * b, -sign * normal.x};
        m_bitangent = {b, sign + normal.y * normal.y * a, -normal.y};
    }

    // A frame whose first axis follows `tangent` as closely as the normal allows.
    Frame(float3 normal, float3 tangent) : m_normal(normal) {
        const float3 t = tangent - normal * dot(normal, tangent);
        const float lengthSquared = squaredLength(t);
        if (!(lengthSquared > 1e-12f)) {
            *this = Frame(normal);
            return;
        }
        m_tangent = t / std::sqrt(lengthSquared);
        m_bitangent = cross(normal, m_tangent);
    }

    float3 toWorld(float3 local) const { return m_tangent * local.x + m_bitangent * local.y + m_normal * local.z; }
    float3 toLocal(float3 world) const { return {dot(world, m_tangent), dot(world, m_bitangent), dot(world, m_normal)}; }
    float3 normal() const { return m_normal; }

private:
    float3 m_normal;
    float3 m_tangent;
    float3 m_bitangent;
};

// A direction of the upper hemisphere (z up) with density cos(theta) / pi.
inline float3 cosineHemisphere(float u1, float u2) {
    const float radius = std::sqrt(u1);
    const float phi = 2.0f * std::numbers::pi_v<float> * u2;
    return {radius * std::cos(phi), radius * std::sin(phi), std::sqrt(maxOf(0.0f, 1.0f - u1))};
}

// A direction inside the cone around z whose half-angle has the cosine `cosMax`, uniform in
// solid angle (density 1 / (2 pi (1 - cosMax))).
inline float3 uniformCone(float u1, float u2, float cosMax) {
    const float cosTheta = 1.0f - u1 * (1.0f - cosMax);
    const float sinTheta = std::sqrt(maxOf(0.0f, 1.0f - cosTheta * cosTheta));
    const float phi = 2.0f * std::numbers::pi_v<float> * u2;
    return {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
}

// Balance of two sampling strategies by the power heuristic (exponent 2): the weight of the one
// whose density is `chosen`.
inline float powerHeuristic(float chosen, float other) {
    const float a = chosen * chosen;
    const float b = other * other;
    return a > 0.0f ? a / (a + b) : 0.0f;
}

}  // namespace quillray::programs
