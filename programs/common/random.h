// The random numbers of one path: a PCG32 stream chosen by the pixel and the frame alone.
//
// Seeding from (pixel, accumulated frame) and nothing else (no device index, no launch slot,
// no thread) makes an image independent of how the pixels are shared among devices: one
// device and three devices render the same bits.
#pragma once

#include <cstdint>

namespace quillray::programs {

class Random {
public:
    // `pixel` = y * width + x; `frame` counts the subframes accumulated since the last reset.
    static Random forSample(uint32_t pixel, uint32_t frame) {
        Random random;
        random.m_increment = (static_cast<uint64_t>(pixel) << 1) | 1u;
        random.next();
        random.m_state += mix(frame);
        random.next();
        return random;
    }

    // Uniform in [0, 1): the upper 24 bits, so every value is an exact float below 1.
    float uniform() { return static_cast<float>(next() >> 8) * 0x1.0p-24f; }

private:
    uint32_t next() {
        const uint64_t old = m_state;
        m_state = old * 6364136223846793005ull + m_increment;
        const auto shifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rotation = static_cast<uint32_t>(old >> 59u);
        return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
    }

    // Spreads consecutive frame numbers over the whole state (SplitMix64's finaliser).
    static uint64_t mix(uint64_t value) {
        value += 0x9E3779B97F4A7C15ull;
        value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
        value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
        return value ^ (value >> 31);
    }

    uint64_t m_state = 0;
    uint64_t m_increment = 1;
};

}  // namespace quillray::programs
