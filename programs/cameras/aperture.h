// The opening of the thin lens: a disc, or a regular polygon of blades with its corners on the
// disc's rim. Points are uniform over the opening and keep the stratification of the 2-D sample
// they come from.
#pragma once

#include "../common/vector_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillray::programs {

class Aperture {
public:
    static constexpr unsigned kMostBlades = 1024;  // a polygon of more corners is a disc

    // `blades` below 3 make a disc; `rotation` (radians, from U towards V) turns the polygon,
    // whose first corner lies along V when it is 0.
    Aperture(float blades, float rotation)
        : m_blades(blades >= 3.0f && blades <= kMostBlades ? static_cast<unsigned>(blades) : 0u),
          m_rotation(rotation) {}

    // A point of the opening of radius 1, as coordinates along U and V.
    float2 sample(float u1, float u2) const { return m_blades == 0 ? disc(u1, u2) : polygon(u1, u2); }

private:
    static constexpr float kPi = std::numbers::pi_v<float>;

    // Shirley and Chiu's concentric map: squares of the sample become rings of the disc.
    static float2 disc(float u1, float u2) {
        const float a = 2.0f * u1 - 1.0f;
        const float b = 2.0f * u2 - 1.0f;
        if (a == 0.0f && b == 0.0f)
            return {0.0f, 0.0f};
        const bool wide = std::fabs(a) > std::fabs(b);
        const float radius = wide ? a : b;
        const float phi = wide ? 0.25f * kPi * (b / a) : 0.5f * kPi - 0.25f * kPi * (a / b);
        return {radius * std::cos(phi), radius * std::sin(phi)};
    }

    // u1 picks the triangle between the centre and two neighbouring corners and, rescaled, the
    // distance from the centre; u2 the place along the far edge.
    float2 polygon(float u1, float u2) const {
        const float scaled = u1 * static_cast<float>(m_blades);
        const unsigned wedge = std::min(m_blades - 1, static_cast<unsigned>(scaled));
        const float reach = std::sqrt(scaled - static_cast<float>(wedge));
        const float step = 2.0f * kPi / static_cast<float>(m_blades);
        const float first = 0.5f * kPi + m_rotation + step * static_cast<float>(wedge);
        const float second = first + step;
        return {reach * ((1.0f - u2) * std::cos(first) + u2 * std::cos(second)),
                reach * ((1.0f - u2) * std::sin(first) + u2 * std::sin(second))};
    }

    unsigned m_blades;
    float m_rotation;
};

}  // namespace quillray::programs
