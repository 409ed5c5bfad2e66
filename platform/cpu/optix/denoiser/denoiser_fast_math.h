// exp(-x) for the filter's weights: a cubic for 2^f and the exponent bits, accurate to 1e-4
// relative, with no branch and no call, for one value or for eight lanes.
#pragma once

#include "denoiser/denoiser_lanes.h"

#include <bit>
#include <cstdint>

namespace qr7cpu::optix {
namespace fast_exp {

constexpr float kLog2E = 1.44269504f;
// Results below 2^-126 come out as 2^-126 times the cubic: nothing the weights care about.
constexpr float kMinExponent = -126.0f;

// 2^f on [0, 1), a minimax cubic (relative error 8.6e-5) that gives exactly 1 at 0.
template <class T>
T powerOfTwo(T f) {
    return 1.0f + f * (0.695114503f + f * (0.227655262f + f * 0.0770576251f));
}

}  // namespace fast_exp

// x >= 0, finite.
inline float negativeExp(float x) {
    using namespace fast_exp;
    float t = x * -kLog2E;
    t = t > kMinExponent ? t : kMinExponent;
    int32_t whole = static_cast<int32_t>(t);         // truncates towards zero ...
    whole -= t < static_cast<float>(whole) ? 1 : 0;  // ... so step down to the floor
    const float power = powerOfTwo(t - static_cast<float>(whole));
    return std::bit_cast<float>(std::bit_cast<int32_t>(power) + whole * (1 << 23));
}

inline Lanes negativeExp(Lanes x) {
    using namespace fast_exp;
    Lanes t = x * -kLog2E;
    t = t > kMinExponent ? t : broadcast(kMinExponent);
    LaneBits whole = __builtin_convertvector(t, LaneBits);
    whole += t < __builtin_convertvector(whole, Lanes);  // a true comparison is -1: the floor
    const Lanes power = powerOfTwo(t - __builtin_convertvector(whole, Lanes));
    return Lanes(LaneBits(power) + whole * (1 << 23));
}

}  // namespace qr7cpu::optix
