// The directional albedo of a white GGX reflector, E(cos theta_o, alpha), and its hemispherical
// average, for the multiple-scattering term that gives rough metals back the energy a single
// microfacet bounce loses (Kulla and Conty, "Revisiting Physically Based Shading at Imageworks",
// 2017).
//
// The table is integrated once per loaded image, on first use, with a fixed Hammersley point set:
// the same bits on every device and every run.
#pragma once

#include "microfacet.h"
#include "sampler.h"

#include <array>
#include <cstdint>

namespace quillray::programs {

class GgxAlbedo {
public:
    static constexpr int kSize = 32;  // cosines and alphas, both on [0, 1]

    // E(cosine, alpha): the fraction of light a white rough mirror reflects in one bounce.
    float directional(float cosine, float alpha) const { return lookup(m_directional, cosine, alpha); }
    // 2 * integral of E(mu) mu dmu.
    float average(float alpha) const {
        const float x = clampedIndex(alpha);
        const int i = static_cast<int>(x);
        const int j = i + 1 < kSize ? i + 1 : i;
        const float s = x - static_cast<float>(i);
        return m_average[i] * (1.0f - s) + m_average[j] * s;
    }

    static const GgxAlbedo& instance() {
        static const GgxAlbedo table;
        return table;
    }

private:
    GgxAlbedo() {
        for (int a = 0; a < kSize; ++a) {
            const Ggx ggx(std::fmax(Ggx::kMinimumAlpha, static_cast<float>(a) / (kSize - 1)));
            float average = 0.0f;
            for (int c = 0; c < kSize; ++c) {
                const float cosine = std::fmax(1e-3f, static_cast<float>(c) / (kSize - 1));
                m_directional[a][c] = integrate(ggx, cosine);
                average += m_directional[a][c] * cosine;
            }
            m_average[a] = 2.0f * average / kSize;
        }
    }

    // Monte Carlo over the visible normals: each sample weighs G2 / G1 for a white reflector.
    static float integrate(const Ggx& ggx, float cosine) {
        constexpr uint32_t kSamples = 512;
        const float3 wo{std::sqrt(1.0f - cosine * cosine), 0.0f, cosine};
        float sum = 0.0f;
        for (uint32_t k = 0; k < kSamples; ++k) {
            const float u1 = (static_cast<float>(k) + 0.5f) / kSamples;
            const float u2 = static_cast<float>(sampler_detail::reverseBits(k)) * 0x1.0p-32f;
            const float3 wi = reflect(wo, ggx.sampleVisibleNormal(wo, u1, u2));
            if (wi.z > 0.0f)
                sum += ggx.maskingShadowing(wo, wi) / ggx.masking(wo);
        }
        return sum / kSamples;
    }

    static float clampedIndex(float value) { return std::fmin(std::fmax(value, 0.0f), 1.0f) * (kSize - 1); }

    static float lookup(const std::array<std::array<float, kSize>, kSize>& table, float cosine, float alpha) {
        const float x = clampedIndex(cosine), y = clampedIndex(alpha);
        const int i = static_cast<int>(x), j = static_cast<int>(y);
        const int i1 = i + 1 < kSize ? i + 1 : i, j1 = j + 1 < kSize ? j + 1 : j;
        const float s = x - static_cast<float>(i), t = y - static_cast<float>(j);
        const float low = table[j][i] * (1.0f - s) + table[j][i1] * s;
        const float high = table[j1][i] * (1.0f - s) + table[j1][i1] * s;
        return low * (1.0f - t) + high * t;
    }

    std::array<std::array<float, kSize>, kSize> m_directional{};  // [alpha][cosine]
    std::array<float, kSize> m_average{};
};

}  // namespace quillray::programs
