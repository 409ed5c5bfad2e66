// Directional albedos of white single-scattering lobes, E(cos theta_o, roughness), and their
// hemispherical averages, for the terms that give rough surfaces back the energy their
// single-scattering models lose (Kulla and Conty, "Revisiting Physically Based Shading at
// Imageworks", 2017): with them a white rough metal or a white rough diffuse surface reflects
// all the light it receives.
//
// Each table is integrated once per loaded image, on first use, with a fixed Hammersley point
// set: the same bits on every device and every run.
#pragma once

#include "microfacet.h"
#include "oren_nayar.h"
#include "sampler.h"
#include "sampling.h"
#include "vector_math.h"

#include <array>
#include <cstdint>

namespace quillray::programs {

class AlbedoTable {
public:
    static constexpr int kSize = 32;  // cosines and roughnesses, both on [0, 1]

    // E(cosine, roughness): the fraction of light a white lobe reflects in one bounce.
    float directional(float cosine, float roughness) const {
        const float x = clampedIndex(cosine), y = clampedIndex(roughness);
        const int i = static_cast<int>(x), j = static_cast<int>(y);
        const int i1 = next(i), j1 = next(j);
        const float s = x - static_cast<float>(i), t = y - static_cast<float>(j);
        const float low = m_directional[j][i] * (1.0f - s) + m_directional[j][i1] * s;
        const float high = m_directional[j1][i] * (1.0f - s) + m_directional[j1][i1] * s;
        return low * (1.0f - t) + high * t;
    }

    // 2 * integral of E(mu) mu dmu.
    float average(float roughness) const {
        const float y = clampedIndex(roughness);
        const int j = static_cast<int>(y);
        const float t = y - static_cast<float>(j);
        return m_average[j] * (1.0f - t) + m_average[next(j)] * t;
    }

    // `weight(roughness, wo, u1, u2)` returns one sample's estimate of the albedo towards wo.
    template <class SampleWeight>
    explicit AlbedoTable(SampleWeight weight) {
        for (int r = 0; r < kSize; ++r) {
            const float roughness = static_cast<float>(r) / (kSize - 1);
            float average = 0.0f;
            for (int c = 0; c < kSize; ++c) {
                const float cosine = std::fmax(1e-3f, static_cast<float>(c) / (kSize - 1));
                m_directional[r][c] = integrate(weight, roughness, cosine);
                average += m_directional[r][c] * cosine;
            }
            m_average[r] = 2.0f * average / kSize;
        }
    }

private:
    template <class SampleWeight>
    static float integrate(SampleWeight& weight, float roughness, float cosine) {
        constexpr uint32_t kSamples = 512;
        const float3 wo{std::sqrt(1.0f - cosine * cosine), 0.0f, cosine};
        float sum = 0.0f;
        for (uint32_t k = 0; k < kSamples; ++k) {
            const float u1 = (static_cast<float>(k) + 0.5f) / kSamples;
            const float u2 = static_cast<float>(sampler_detail::reverseBits(k)) * 0x1.0p-32f;
            sum += weight(roughness, wo, u1, u2);
        }
        return sum / kSamples;
    }

    static int next(int i) { return i + 1 < kSize ? i + 1 : i; }
    static float clampedIndex(float value) { return minOf(maxOf(value, 0.0f), 1.0f) * (kSize - 1); }

    std::array<std::array<float, kSize>, kSize> m_directional{};  // [roughness][cosine]
    std::array<float, kSize> m_average{};
};

// White GGX reflection, by roughness (alpha = roughness squared), sampled through the visible
// normals: each sample weighs G2 / G1.
inline const AlbedoTable& ggxAlbedo() {
    static const AlbedoTable table([](float roughness, float3 wo, float u1, float u2) {
        const Ggx ggx(std::fmax(Ggx::kMinimumAlpha, roughness * roughness));
        const float3 wi = reflect(wo, ggx.sampleVisibleNormal(wo, u1, u2));
        return wi.z > 0.0f ? ggx.maskingShadowing(wo, wi) / ggx.masking(wo) : 0.0f;
    });
    return table;
}

// The white Oren-Nayar lobe, by sigma, sampled with the cosine: each sample weighs pi f.
inline const AlbedoTable& orenNayarAlbedo() {
    static const AlbedoTable table([](float sigma, float3 wo, float u1, float u2) {
        return std::numbers::pi_v<float> * orenNayarSingle(sigma, wo, cosineHemisphere(u1, u2));
    });
    return table;
}

}  // namespace quillray::programs
