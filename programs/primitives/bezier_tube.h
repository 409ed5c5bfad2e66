// A cubic Bezier tube: the volume swept by a sphere whose centre runs along a cubic Bezier
// curve C(u), u in [0, 1], and whose radius changes linearly from r0 to r1.
#pragma once

#include "../common/vector_math.h"

#include <cmath>

namespace quillray::programs {

class BezierTube {
public:
    BezierTube(float3 p0, float3 p1, float3 p2, float3 p3, float r0, float r1)
        : m_p{p0, p1, p2, p3}, m_r0(r0), m_r1(r1) {}

    float3 centre(float u) const {
        const float s = 1.0f - u;
        return m_p[0] * (s * s * s) + m_p[1] * (3.0f * s * s * u) + m_p[2] * (3.0f * s * u * u) +
               m_p[3] * (u * u * u);
    }

    float3 tangent(float u) const {  // dC/du
        const float s = 1.0f - u;
        return ((m_p[1] - m_p[0]) * (s * s) + (m_p[2] - m_p[1]) * (2.0f * s * u) + (m_p[3] - m_p[2]) * (u * u)) *
               3.0f;
    }

    float3 curvature(float u) const {  // d2C/du2
        const float s = 1.0f - u;
        return ((m_p[2] - m_p[1] * 2.0f + m_p[0]) * s + (m_p[3] - m_p[2] * 2.0f + m_p[1]) * u) * 6.0f;
    }

    // Negative radii count as 0 (a pointed end).
    float radius(float u) const { return std::fmax(0.0f, m_r0 + (m_r1 - m_r0) * u); }
    float radiusSlope(float u) const { return m_r0 + (m_r1 - m_r0) * u > 0.0f ? m_r1 - m_r0 : 0.0f; }
    float largestRadius() const { return std::fmax(0.0f, std::fmax(m_r0, m_r1)); }

private:
    float3 m_p[4];
    float m_r0, m_r1;
};

}  // namespace quillray::programs
