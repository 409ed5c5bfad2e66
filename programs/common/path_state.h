// The state of one camera path, shared by the ray-generation program that owns it and the miss
// and closest-hit programs of its radiance rays.
//
// A radiance trace carries a pointer to the path in payload registers 0 (low half) and 1 (high
// half); the programs of that trace run on the tracing thread, so the pointer stays valid. The
// closest-hit program describes what was hit (`hit`); the miss program says what a camera ray
// sees. Everything else — light, scattering, the guides — is the ray-generation program's.
#pragma once

#include "bsdf.h"
#include "firefly_controls.h"
#include "media_stack.h"
#include "sampler.h"
#include "surface.h"
#include "vector_math.h"

#include <qr7cpu/device.h>

#include <cstdint>

namespace quillray::programs {

// What the camera saw first through the pixel: written into the hit-position and id images.
struct FirstHit {
    float3 position{0.0f, 0.0f, 0.0f};
    float distance = 0.0f;  // 0: the background
    uint64_t id = ~0ull;    // see idEntry()
};

// Id-image entry of a hit: the geometry id in bits 0 to 29, code 0 in bits 30 and 31, the
// primitive index in bits 32 to 63. The background is all ones (geometry 0x3FFFFFFF, code 3).
inline uint64_t idEntry(uint32_t geometryId, uint32_t primitiveIndex) {
    return (static_cast<uint64_t>(primitiveIndex) << 32) | (geometryId & 0x3FFFFFFFu);
}

inline constexpr uint32_t kNotAnEmitter = ~0u;

// A closest hit as its material describes it.
struct SurfaceHit {
    SurfacePoint surface;
    Bsdf bsdf;
    float3 emission{0.0f, 0.0f, 0.0f};  // radiance leaving the surface towards the ray
    float3 albedo{0.0f, 0.0f, 0.0f};    // the denoiser's albedo guide
    Medium medium;  // inside a dielectric, the medium a refraction in enters
    float distance = 0.0f;
    uint64_t id = ~0ull;
    bool hiddenFromCamera = false;  // a camera ray goes on through the surface
    uint32_t emitter = kNotAnEmitter;  // the emissive primitive's index among the emitters
};

struct PathState {
    float3 radiance{0.0f, 0.0f, 0.0f};
    float3 throughput{1.0f, 1.0f, 1.0f};
    Sampler sampler;
    uint32_t segment = 0;  // scatterings so far: 0 for the camera ray

    // Set by the programs of the last radiance trace.
    bool hitFound = false;
    SurfaceHit hit;
    float alpha = 1.0f;  // 0 where a camera ray sees a transparent background

    // Guides of the first hit (or of the background), for the albedo and normal sums.
    float3 albedo{0.0f, 0.0f, 0.0f};
    float3 normal{0.0f, 0.0f, 0.0f};
    FirstHit firstHit;

    bool isCameraRay() const { return segment == 0; }
    void add(float3 light) { radiance += clampedContribution(throughput * light, segment); }
};

inline void packPointer(const void* pointer, unsigned& low, unsigned& high) {
    const auto bits = reinterpret_cast<uint64_t>(pointer);
    low = static_cast<unsigned>(bits);
    high = static_cast<unsigned>(bits >> 32);
}

// The path of the radiance ray being shaded.
inline PathState& currentPath() {
    const uint64_t bits = (static_cast<uint64_t>(qr7cpu::device::optixGetPayload_1()) << 32) |
                          qr7cpu::device::optixGetPayload_0();
    return *reinterpret_cast<PathState*>(bits);
}

}  // namespace quillray::programs
