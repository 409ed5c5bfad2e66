// How intersection programs of custom primitives hand their hit to the closest-hit programs:
// the object-space unit normal in attribute registers 0 to 2 and the surface coordinates (u, v)
// in registers 3 and 4, all as float bits. The hit kind is the program's own (see
// docs/programs.md).
#pragma once

#include "vector_math.h"

#include <qr7cpu/device.h>

#include <bit>

namespace quillray::programs {

inline bool reportPrimitiveHit(float t, unsigned hitKind, float3 normal, float2 uv) {
    using std::bit_cast;
    return qr7cpu::device::optixReportIntersection(t, hitKind, bit_cast<unsigned>(normal.x),
                                                   bit_cast<unsigned>(normal.y), bit_cast<unsigned>(normal.z),
                                                   bit_cast<unsigned>(uv.x), bit_cast<unsigned>(uv.y));
}

inline float3 reportedNormal() {
    using namespace qr7cpu::device;
    return {std::bit_cast<float>(optixGetAttribute_0()), std::bit_cast<float>(optixGetAttribute_1()),
            std::bit_cast<float>(optixGetAttribute_2())};
}

inline float2 reportedUv() {
    using namespace qr7cpu::device;
    return {std::bit_cast<float>(optixGetAttribute_3()), std::bit_cast<float>(optixGetAttribute_4())};
}

}  // namespace quillray::programs
