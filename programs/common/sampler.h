// The random numbers of one path: Owen-scrambled Sobol' points (Burley, "Practical Hash-based
// Owen Scrambling", JCGT 2020), chosen by the pixel, the frame and the dimension alone.
//
// The frame (subframes accumulated since the last reset) is the index into the sequence; the
// pixel seeds the scrambling, so neighbouring pixels are decorrelated while each pixel's samples
// stay stratified. Each draw of a path (a 1-D value or a 2-D pair, counted in order) is its own
// shuffled and scrambled copy of the first one or two Sobol' dimensions (padding). Nothing else
// enters: no device index, no launch slot, no thread, so one device and several devices render
// the same bits.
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

inline constexpr std::array<std::array<uint32_t, 32>, 2> kDirections{vanDerCorput(), directions(1, 0, {1, 0, 0})};

// The generator matrices applied a byte at a time: kByteTables[d][k][b] is the XOR of the
// direction numbers of dimension d selected by the bits of byte value b at byte k of the index.
using ByteTables = std::array<std::array<std::array<uint32_t, 256>, 4>, 2>;

constexpr ByteTables byteTables() {
    ByteTables tables{};
    for (unsigned d = 0; d < 2; ++d)
        for (unsigned k = 0; k < 4; ++k)
            for (unsigned b = 0; b < 256; ++b)
                for (unsigned bit = 0; bit < 8; ++bit)
                    if (b & (1u << bit))
                        tables[d][k][b] ^= kDirections[d][8 * k + bit];
    return tables;
}

inline constexpr ByteTables kByteTables = byteTables();

inline uint32_t sobol(uint32_t index, unsigned dimension) {
    const auto& table = kByteTables[dimension];
    return table[0][index & 0xFFu] ^ table[1][(index >> 8) & 0xFFu] ^ table[2][(index >> 16) & 0xFFu] ^
           table[3][index >> 24];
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
        const uint32_t seed = nextSeed();
        return toUnit(sampler_detail::owenScramble(sampler_detail::sobol(shuffledIndex(seed), 0), seed));
    }

    // The first two Sobol' dimensions, a (0, 2)-sequence: the pairs of successive frames fill
    // every elementary interval of the unit square.
    void next2D(float& u1, float& u2) {
        using namespace sampler_detail;
        const uint32_t seed = nextSeed();
        const uint32_t index = shuffledIndex(seed);
        u1 = toUnit(owenScramble(sobol(index, 0), hashCombine(seed, 1)));
        u2 = toUnit(owenScramble(sobol(index, 1), hashCombine(seed, 2)));
    }

private:
    // Every draw is its own padded sequence: its own seed for the index shuffle and scrambling.
    uint32_t nextSeed() { return sampler_detail::hash(sampler_detail::hashCombine(m_seed, m_dimension++)); }
    uint32_t shuffledIndex(uint32_t seed) const { return sampler_detail::owenScramble(m_frame, seed); }
    static float toUnit(uint32_t x) { return static_cast<float>(x >> 8) * 0x1.0p-24f; }

    uint32_t m_seed = 0;
    uint32_t m_frame = 0;
    uint32_t m_dimension = 0;
};

}  // namespace quillray::programs
