// Eight pixels at a time for the filter's inner loops: GCC vector extensions, which the AVX2
// clones of those loops execute as one instruction per operation and the default clones as two
// SSE instructions. Lane values never cross a call boundary that is not inlined.
#pragma once

#include <cstdint>
#include <cstring>

// The loops' clones, chosen when the library is loaded. ThreadSanitizer instruments the chooser
// (an ifunc resolver), which the dynamic linker runs before the sanitizer's runtime is ready when
// these objects are linked into an executable (the unit tests), so its builds keep one version.
// So do Clang's (14 as packaged): it emits no resolver for a cloned template or for calls from
// another file, and the references stay undefined.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define QR7_LANE_CLONES
#else
#define QR7_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace qr7cpu::optix {

inline constexpr unsigned kLanes = 8;
using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using LaneBits = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));

inline Lanes broadcast(float value) { return Lanes{} + value; }

inline Lanes loadLanes(const float* source) {
    Lanes lanes;
    std::memcpy(&lanes, source, sizeof(lanes));
    return lanes;
}

// The first `count` lanes; a whole group is one store.
inline void storeLanes(float* destination, Lanes lanes, unsigned count = kLanes) {
    if (count == kLanes)
        std::memcpy(destination, &lanes, sizeof(lanes));
    else
        std::memcpy(destination, &lanes, count * sizeof(float));
}

// Lane i holds `first` + i.
inline Lanes laneSequence(float first) { return Lanes{0, 1, 2, 3, 4, 5, 6, 7} + first; }

// 1 in the lanes where `mask` (a comparison's result) holds, else 0.
inline Lanes oneWhere(LaneBits mask) { return Lanes(mask & LaneBits(broadcast(1.0f))); }

}  // namespace qr7cpu::optix
