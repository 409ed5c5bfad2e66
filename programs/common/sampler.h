// The random numbers of one path: Owen-scrambled Sobol' points (Burley, "Practical Hash-based
// Owen Scrambling", JCGT 2020), chosen by the pixel, the frame and the dimension alone.
//
// The frame (subframes accumulated since the last reset) is the index into the sequence, the
// same for every dimension of a path: the path's first 32 values are one point of a
// 32-dimensional Sobol' sequence, so the camera's jitter, the light samples, the scattering
// directions and the roulette of successive frames are stratified together, not each on its
// own. A 2-D draw takes an aligned pair of dimensions (after a 1-D draw one value is skipped).
// The pixel seeds an independent Owen scrambling of every dimension, which decorrelates
// neighbouring pixels and keeps each dimension's stratification. Draws past the table are
// padded: each is its own shuffled and scrambled copy of the first one or two dimensions.
// Nothing else enters: no device index, no launch slot, no thread, not the number of frames, so
// one device and several devices render the same bits.
#pragma once

#include <array>
#include <cstdint>

namespace quillray::programs {

namespace sampler_detail {

inline constexpr unsigned kSobolDimensions = 32;

// One Sobol' dimension: its primitive polynomial (degree s, inner coefficients a, highest
// first) and its initial direction numbers m (odd, m[k] < 2^(k+1)).
struct SobolPolynomial {
    unsigned s, a;
    std::array<uint32_t, 7> m;
};

// Dimensions 1 to 31, after Joe and Kuo's table of direction numbers ("Constructing Sobol'
// sequences with better two-dimensional projections", 2008); dimension 0 is van der Corput's.
inline constexpr std::array<SobolPolynomial, kSobolDimensions - 1> kPolynomials{{
    {1, 0, {1}},
    {2, 1, {1, 3}},
    {3, 1, {1, 3, 1}},
    {3, 2, {1, 1, 1}},
    {4, 1, {1, 1, 3, 3}},
    {4, 4, {1, 3, 5, 13}},
    {5, 2, {1, 1, 5, 5, 17}},
    {5, 4, {1, 1, 5, 5, 5}},
    {5, 7, {1, 1, 7, 11, 19}},
    {5, 11, {1, 1, 5, 1, 1}},
    {5, 13, {1, 1, 1, 3, 11}},
    {5, 14, {1, 3, 5, 5, 31}},
    {6, 1, {1, 3, 3, 9, 7, 49}},
    {6, 13, {1, 1, 1, 15, 21, 21}},
    {6, 16, {1, 3, 1, 13, 27, 49}},
    {6, 19, {1, 1, 1, 15, 7, 5}},
    {6, 22, {1, 3, 1, 15, 13, 25}},
    {6, 25, {1, 1, 5, 5, 19, 61}},
    {7, 1, {1, 3, 7, 11, 23, 15, 103}},
    {7, 4, {1, 3, 7, 13, 13, 15, 69}},
    {7, 7, {1, 1, 3, 13, 7, 35, 63}},
    {7, 8, {1, 3, 5, 9, 1, 25, 53}},
    {7, 14, {1, 3, 1, 13, 9, 35, 107}},
    {7, 19, {1, 3, 1, 5, 27, 61, 31}},
    {7, 21, {1, 1, 5, 11, 19, 41, 61}},
    {7, 28, {1, 3, 5, 3, 3, 13, 69}},
    {7, 31, {1, 1, 7, 13, 1, 19, 1}},
    {7, 32, {1, 3, 7, 5, 13, 19, 59}},
    {7, 37, {1, 1, 3, 9, 25, 29, 41}},
    {7, 41, {1, 3, 5, 13, 23, 1, 55}},
    {7, 42, {1, 3, 7, 3, 13, 59, 17}},
}};

using Directions = std::array<uint32_t, 32>;

// The direction numbers v[k] (the column of index bit k) of one dimension.
constexpr Directions directions(const SobolPolynomial& p) {
    Directions v{};
    for (unsigned k = 0; k < 32; ++k) {
        if (k < p.s) {
            v[k] = p.m[k] << (31 - k);
            continue;
        }
        uint32_t x = v[k - p.s] ^ (v[k - p.s] >> p.s);
        for (unsigned j = 1; j < p.s; ++j)
            if ((p.a >> (p.s - 1 - j)) & 1u)
                x ^= v[k - j];
        v[k] = x;
    }
    return v;
}

constexpr Directions vanDerCorput() {
    Directions v{};
    for (unsigned k = 0; k < 32; ++k)
        v[k] = 1u << (31 - k);
    return v;
}

constexpr uint32_t reverseBits(uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

// The generator matrices applied four index bits at a time, with the bits of every value
// reversed (the order Owen scrambling works in): kNibbleTables[d][k][n] is the XOR of the
// reversed direction numbers of dimension d selected by nibble value n at nibble k of the index.
// 16 KB, so the tables stay in the first-level cache.
using NibbleTables = std::array<std::array<std::array<uint32_t, 16>, 8>, kSobolDimensions>;

constexpr NibbleTables nibbleTables() {
    NibbleTables tables{};
    for (unsigned d = 0; d < kSobolDimensions; ++d) {
        const Directions v = d == 0 ? vanDerCorput() : directions(kPolynomials[d - 1]);
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned n = 0; n < 16; ++n)
                for (unsigned bit = 0; bit < 4; ++bit)
                    if (n & (1u << bit))
                        tables[d][k][n] ^= reverseBits(v[4 * k + bit]);
    }
    return tables;
}

inline constexpr NibbleTables kNibbleTables = nibbleTables();

// The order in which a path takes the Sobol' dimensions. A 2-D draw takes an aligned pair
// (2k, 2k + 1) of it; the pairs are chosen for their two-dimensional projections (at most t = 2
// over 16 to 1024 points for all but the last), which consecutive Sobol' dimensions do not
// give.
inline constexpr std::array<uint8_t, kSobolDimensions> kDimensionOrder{
    0, 1, 2, 3, 10, 13, 5, 7, 9, 14, 11, 22, 15, 21, 18, 27, 4, 6, 8, 29, 12, 19, 16, 17, 20, 23, 26, 30, 25, 28, 24, 31};

// Dimension d of Sobol' point `index`, its bits reversed. Frames are small numbers, so the loop
// usually ends after one to three nibbles.
inline uint32_t reversedSobol(uint32_t index, unsigned dimension) {
    const auto& table = kNibbleTables[dimension];
    uint32_t x = 0;
    for (unsigned k = 0; index != 0; ++k, index >>= 4)
        x ^= table[k][index & 0xFu];
    return x;
}

// Two dimensions of the same point in one walk over the index's nibbles, for a 2-D draw.
inline void reversedSobolPair(uint32_t index, unsigned first, unsigned second, uint32_t& x1, uint32_t& x2) {
    const auto& table1 = kNibbleTables[first];
    const auto& table2 = kNibbleTables[second];
    x1 = 0;
    x2 = 0;
    for (unsigned k = 0; index != 0; ++k, index >>= 4) {
        x1 ^= table1[k][index & 0xFu];
        x2 ^= table2[k][index & 0xFu];
    }
}

inline uint32_t sobol(uint32_t index, unsigned dimension) { return reverseBits(reversedSobol(index, dimension)); }

// A hash that permutes the bits of a reversed value only towards higher bits: applied to the
// reversed number, it is a nested uniform (Owen) scramble of the original. Laine and Karras's
// construction with Vegdahl's constants and seed-dependent multiplier, which mixes the low
// bits of the scramble far better than the original four multiplications.
inline uint32_t laineKarras(uint32_t x, uint32_t seed) {
    x ^= x * 0x3d20adeau;
    x += seed;
    x *= (seed >> 16) | 1u;
    x ^= x * 0x05526c56u;
    x ^= x * 0x53a22864u;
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
        const unsigned dimension = m_dimension++;
        if (dimension < sampler_detail::kSobolDimensions)
            return value(m_frame, sampler_detail::kDimensionOrder[dimension], seedOf(dimension));
        const uint32_t seed = seedOf(dimension);
        return value(shuffledFrame(seed), 0, seed);
    }

    // The next two dimensions. The first pair, the camera's jitter, is Sobol's first two
    // dimensions, a (0, 2)-sequence: the pairs of successive frames fill every elementary
    // interval of the unit square. A padded pair is that sequence again, shuffled.
    void next2D(float& u1, float& u2) {
        using namespace sampler_detail;
        const unsigned dimension = (m_dimension + 1) & ~1u;  // pairs are aligned
        m_dimension = dimension + 2;
        if (dimension < kSobolDimensions) {
            uint32_t x1, x2;
            reversedSobolPair(m_frame, kDimensionOrder[dimension], kDimensionOrder[dimension + 1], x1, x2);
            u1 = scrambled(x1, seedOf(dimension));
            u2 = scrambled(x2, seedOf(dimension + 1));
            return;
        }
        const uint32_t seed = seedOf(dimension);
        const uint32_t index = shuffledFrame(seed);
        u1 = value(index, 0, hashCombine(seed, 1));
        u2 = value(index, 1, hashCombine(seed, 2));
    }

private:
    uint32_t seedOf(unsigned dimension) const {
        return sampler_detail::hash(sampler_detail::hashCombine(m_seed, dimension));
    }
    uint32_t shuffledFrame(uint32_t seed) const { return sampler_detail::owenScramble(m_frame, seed); }

    // Owen-scrambled dimension d of Sobol' point `index`, as a number in [0, 1).
    static float value(uint32_t index, unsigned dimension, uint32_t seed) {
        return scrambled(sampler_detail::reversedSobol(index, dimension), seed);
    }
    // The same from the reversed Sobol' value.
    static float scrambled(uint32_t reversed, uint32_t seed) {
        using namespace sampler_detail;
        return toUnit(reverseBits(laineKarras(reversed, seed)));
    }
    static float toUnit(uint32_t x) { return static_cast<float>(x >> 8) * 0x1.0p-24f; }

    uint32_t m_seed = 0;
    uint32_t m_frame = 0;
    uint32_t m_dimension = 0;
};

}  // namespace quillray::programs
