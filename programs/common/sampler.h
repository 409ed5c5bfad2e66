// The random numbers of one path: Owen-scrambled Sobol' points (Burley, "Practical Hash-based
// Owen Scrambling", JCGT 2020), chosen by the pixel, the frame and the dimension alone.
//
// The frame (subframes accumulated since the last reset) is the index into the sequence; the
// pixel seeds the scrambling, so neighbouring pixels are decorrelated while each pixel's samples
// stay stratified. Dimensions are drawn in groups of four, one 4-D Sobol' point per group, each
// group with its own seeds (padding). Nothing else enters: no device index, no launch slot, no
// thread, so one device and several devices render the same bits.
#pragma once

#include <array>
#include <cstdint>

namespace quillray::programs {

namespace sampler_detail {

// Direction numbers of one Sobol' dimension from its primitive polynomial (degree s,
// coefficients a) and initial numbers m (Joe and Kuo's table).
constexpr std::array<uint32_t, 32> directions(unsigned s, unsigned a, std::array<uint32_t, 3> m) {
    std::array<uint32_t, 32> v{};
    for (unsigned k = 0; k < 32; ++k) {
        if (k < s) {
            v[k] = m[k] << (31 - k);
            continue;
        }
        uint32_t x = v[k - s] ^ (v[k - s] >> s);
        for (unsigned j = 1; j < s; ++j)
            if ((a >> (s - 1 - j)) & 1u)
                x ^= v[k - j];
        v[k] = x;
    }
    return v;
}

constexpr std::array<uint32_t, 32> vanDerCorput() {
    std::array<uint32_t, 32> v{};
    for (unsigned k = 0; k < 32; ++k)
        v[k] = 1u << (31 - k);
    return v;
}

inline constexpr std::array<std::array<uint32_t, 32>, 4> kDirections{
    vanDerCorput(), directions(1, 0, {1, 0, 0}), directions(2, 1, {1, 3, 0}), directions(3, 1, {1, 3, 1})};

inline uint32_t sobol(uint32_t index, unsigned dimension) {
    uint32_t x = 0;
    for (unsigned bit = 0; index != 0; index >>= 1, ++bit)
        if (index & 1u)
            x ^= kDirections[dimension][bit];
    return x;
}

inline uint32_t reverseBits(uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

// A hash that permutes the bits of a reversed value only towards higher bits: applied to the
// reversed number, it is a nested uniform (Owen) scramble of the original.
inline uint32_t laineKarras(uint32_t x, uint32_t seed) {
    x += seed;
    x ^= x * 0x6c50b47cu;
    x ^= x * 0xb82f1e52u;
    x ^= x * 0xc7afe638u;
    x ^= x * 0x8d22f6e6u;
    return x;
}

inline uint32_t owenScramble(uint32_t x, uint32_t seed) { return reverseBits(laineKarras(reverseBits(x), seed)); }

inline uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x21f0aaadu;
    x ^= x >> 15;
    x *= 0x735a2d97u;
    x ^= x >> 15;
    return x;
}

inline uint32_t hashCombine(uint32_t seed, uint32_t value) {
    return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

}  // namespace sampler_detail

class Sampler {
public:
    // `pixel` = y * width + x; `frame` counts the subframes accumulated since the last reset.
    static Sampler forSample(uint32_t pixel, uint32_t frame) {
        Sampler sampler;
        sampler.m_seed = sampler_detail::hash(pixel);
        sampler.m_frame = frame;
        return sampler;
    }

    // Uniform in [0, 1): the upper 24 bits, so every value is an exact float below 1.
    float next1D() {
        if (m_used == 4)
            nextPoint();
        return m_point[m_used++];
    }

    // Two coordinates of one point, so their pair is stratified in 2-D.
    void next2D(float& u1, float& u2) {
        if (m_used > 2)
            nextPoint();
        u1 = m_point[m_used++];
        u2 = m_point[m_used++];
    }

private:
    void nextPoint() {
        using namespace sampler_detail;
        const uint32_t seed = hash(hashCombine(m_seed, m_group++));
        const uint32_t index = owenScramble(m_frame, seed);
        for (unsigned d = 0; d < 4; ++d) {
            const uint32_t x = owenScramble(sobol(index, d), hashCombine(seed, d + 1));
            m_point[d] = static_cast<float>(x >> 8) * 0x1.0p-24f;
        }
        m_used = 0;
    }

    uint32_t m_seed = 0;
    uint32_t m_frame = 0;
    uint32_t m_group = 0;
    unsigned m_used = 4;
    float m_point[4] = {};
};

}  // namespace quillray::programs
