// Shadow rays: whether anything lies between a point and a light.
#pragma once

#include "vector_math.h"

#include <device_program.h>

namespace quillray::programs {

// Sees from `tmin` to `tmax` along the ray. Any closest-hit program of the occlusion ray type
// marks the ray blocked in payload register 0 (the placeholder material does so too); an
// escaping ray runs no program.
inline bool unoccluded(float3 origin, float3 direction, float tmin, float tmax) {
    using namespace qr7cpu::device;
    unsigned blocked = 0;
    optixTrace(params.handle, origin, direction, tmin, tmax, 0.0f, 1u,
               OPTIX_RAY_FLAG_DISABLE_ANYHIT | OPTIX_RAY_FLAG_TERMINATE_ON_FIRST_HIT, RAY_TYPE_OCCLUSION,
               RAY_TYPE_COUNT, RAY_TYPE_OCCLUSION, blocked);
    return blocked == 0;
}

}  // namespace quillray::programs
