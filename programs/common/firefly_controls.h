// The scene's firefly controls, both off (0) by default: a clamp of what one scattered sample may
// bring, and a least roughness of metal lobes behind a non-specular bounce. Both trade a little
// energy (bias) for much less variance in light that only BSDF sampling finds: small bright
// lights seen in a mirror or through glass from a diffuse surface.
#pragma once

#include "bsdf.h"
#include "vector_math.h"

#include <device_program.h>

#include <cmath>
#include <cstdint>

namespace quillray::programs {

// A contribution scaled down, keeping its hue, so that its largest channel is at most
// clamp_direct (lighting of the first hit: segment 1) or clamp_indirect (later bounces). What the
// camera sees directly (segment 0) is never clamped; nor are values that are not finite, which
// must reach the bad-sample check.
inline float3 clampedContribution(float3 value, uint32_t segment) {
    if (segment == 0)
        return value;
    const float limit = segment == 1 ? params.clamp_direct : params.clamp_indirect;
    const float largest = maxComponent(value);
    if (!(limit > 0.0f) || !(largest > limit) || !std::isfinite(largest))
        return value;
    return value * (limit / largest);
}

// Behind a non-specular bounce a metal lobe is at least filter_glossy rough (at most 1), so that
// next-event estimation reaches lights seen in a mirror from a diffuse surface.
inline void roughenGlossyLobe(Bsdf& bsdf) {
    const float least = minOf(params.filter_glossy, 1.0f);
    if (bsdf.kind == BsdfKind::Opaque && bsdf.roughness < least)
        bsdf.roughness = least;
}

}  // namespace quillray::programs
