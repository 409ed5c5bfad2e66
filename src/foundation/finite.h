// Finiteness of host values that reach every pixel (cameras, lights, scene variables): such a
// value that is NaN or infinite is refused where it enters.
#pragma once

#include "foundation/gpu.h"

#include <cmath>

namespace quillray {

inline bool isFinite(float value) { return std::isfinite(value); }

inline bool isFinite(const qr7cpu::float3& value) {
    return isFinite(value.x) && isFinite(value.y) && isFinite(value.z);
}

}  // namespace quillray
