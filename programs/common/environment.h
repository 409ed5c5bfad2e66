// The environment that lights the scene from infinitely far away: the background texture
// (`bg_tex`, an equirectangular map, +y up) when there is one, else the constant
// `ambient_color`. The miss programs decide only what camera rays see where nothing is hit.
//
// A textured environment is importance-sampled: EnvironmentDistribution holds a piecewise-
// constant density over a 256 x 128 grid of directions, proportional to luminance x sin(theta).
#pragma once

#include "vector_math.h"

#include <device_program.h>
#include <qr7cpu/texture.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>

namespace quillray::programs {

inline constexpr float kPi = std::numbers::pi_v<float>;

// Texture coordinates of a unit direction: u = longitude (0.5 looks along -z), v = colatitude
// from +y (row 0 of the texture is the top of the sky).
inline float2 equirectangular(float3 d) {
    const float u = 0.5f + std::atan2(d.x, -d.z) * (0.5f / kPi);
    const float v = std::acos(std::fmax(-1.0f, std::fmin(1.0f, d.y))) * (1.0f / kPi);
    return {u, v};
}

inline float3 directionOf(float u, float v) {
    const float phi = (u - 0.5f) * 2.0f * kPi;
    const float theta = v * kPi;
    const float s = std::sin(theta);
    return {s * std::sin(phi), std::cos(theta), -s * std::cos(phi)};
}

inline bool texturedEnvironment() { return params.bg_tex != 0; }

inline float3 environmentRadiance(float3 direction) {
    if (!texturedEnvironment())
        return params.ambient_color;
    const float2 uv = equirectangular(direction);
    return xyz(qr7cpu::tex2D<float4>(params.bg_tex, uv.x, uv.y));
}

inline float luminance(float3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

class EnvironmentDistribution {
public:
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 128;

    // The distribution of the current launch's environment, built on first use after the
    // texture or the accumulation changed. Every thread of a launch asks for the same one.
    static const EnvironmentDistribution& current() {
        static EnvironmentDistribution distribution;
        distribution.update();
        return distribution;
    }

    bool empty() const { return m_total <= 0.0f; }

    // A direction and its density in solid angle.
    float3 sample(float u1, float u2, float& pdf) const {
        const int row = search(m_rows, kHeight, u1);
        const float* columns = m_columns[row];
        const int column = search(columns, kWidth, u2);
        const float rowWidth = m_rows[row + 1] - m_rows[row];
        const float columnWidth = columns[column + 1] - columns[column];
        const float v = (static_cast<float>(row) + (u1 - m_rows[row]) / rowWidth) / kHeight;
        const float u = (static_cast<float>(column) + (u2 - columns[column]) / columnWidth) / kWidth;
        const float3 direction = directionOf(u, v);
        pdf = density(row, column, v);
        return direction;
    }

    float pdf(float3 direction) const {
        const float2 uv = equirectangular(direction);
        const int column = std::min(kWidth - 1, static_cast<int>(uv.x * kWidth));
        const int row = std::min(kHeight - 1, static_cast<int>(uv.y * kHeight));
        return density(std::max(0, row), std::max(0, column), uv.y);
    }

private:
    void update() {
        const uint64_t key = keyOf(params.bg_tex, params.total_frames - params.accum_frames);
        if (m_key.load(std::memory_order_acquire) == key)
            return;
        std::lock_guard lock(m_mutex);
        if (m_key.load(std::memory_order_relaxed) == key)
            return;
        build();
        m_key.store(key, std::memory_order_release);
    }

    static uint64_t keyOf(uint64_t texture, uint32_t epoch) {
        return (texture * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(epoch) << 1) ^ 1u;
    }

    void build() {
        m_rows[0] = 0.0f;
        for (int row = 0; row < kHeight; ++row) {
            const float v = (static_cast<float>(row) + 0.5f) / kHeight;
            const float sinTheta = std::sin(v * kPi);
            float* columns = m_columns[row];
            columns[0] = 0.0f;
            for (int column = 0; column < kWidth; ++column) {
                const float u = (static_cast<float>(column) + 0.5f) / kWidth;
                const float weight = std::fmax(0.0f, luminance(environmentRadiance(directionOf(u, v)))) * sinTheta;
                columns[column + 1] = columns[column] + (std::isfinite(weight) ? weight : 0.0f);
            }
            m_rows[row + 1] = m_rows[row] + columns[kWidth];
            normalise(columns, kWidth);
        }
        m_total = m_rows[kHeight];
        normalise(m_rows, kHeight);
    }

    // Cumulative sums to a distribution on [0, 1]; an empty one becomes uniform.
    static void normalise(float* cumulative, int count) {
        const float total = cumulative[count];
        for (int i = 1; i <= count; ++i)
            cumulative[i] = total > 0.0f ? cumulative[i] / total : static_cast<float>(i) / count;
        cumulative[count] = 1.0f;
    }

    // The cell i with cumulative[i] <= u < cumulative[i + 1] that has some probability.
    static int search(const float* cumulative, int count, float u) {
        int low = 0, high = count;
        while (high - low > 1) {
            const int middle = (low + high) / 2;
            (cumulative[middle] <= u ? low : high) = middle;
        }
        return low;
    }

    float density(int row, int column, float v) const {
        const float rowProbability = m_rows[row + 1] - m_rows[row];
        const float columnProbability = m_columns[row][column + 1] - m_columns[row][column];
        const float sinTheta = std::sin(v * kPi);
        if (!(sinTheta > 0.0f))
            return 0.0f;
        return rowProbability * columnProbability * (kWidth * kHeight) / (2.0f * kPi * kPi * sinTheta);
    }

    std::atomic<uint64_t> m_key{0};
    std::mutex m_mutex;
    float m_total = 0.0f;
    float m_rows[kHeight + 1] = {};
    float m_columns[kHeight][kWidth + 1] = {};
};

}  // namespace quillray::programs
