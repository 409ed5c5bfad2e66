// The denoiser's state memory: optixDenoiserSetup records there which denoiser it was set up for
// and for which input size, and optixDenoiserInvoke finds that record before it runs. The filter
// itself needs no state; everything else it uses lives in the scratch memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qr7cpu::optix {

struct DenoiserSetup {
    static constexpr uint64_t kMagic = 0x494F'4E45'4437'5251;  // reads "QR7DENOI" in memory

    uint64_t magic;
    uint64_t denoiser;  // the handle's value
    uint32_t width;
    uint32_t height;

    void store(uint64_t state) const { std::memcpy(reinterpret_cast<void*>(state), this, sizeof(*this)); }

    static DenoiserSetup load(uint64_t state) {
        DenoiserSetup setup;
        std::memcpy(&setup, reinterpret_cast<const void*>(state), sizeof(setup));
        return setup;
    }
};

inline constexpr size_t kDenoiserStateBytes = 64;
static_assert(sizeof(DenoiserSetup) <= kDenoiserStateBytes);

}  // namespace qr7cpu::optix
