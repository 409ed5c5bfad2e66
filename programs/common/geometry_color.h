// The colour a geometry's buffer 1 gives a hit: a float3 per primitive, or, when the data block
// says buffer 1 holds one per vertex or control point, those of the hit's triangle interpolated
// with its barycentrics, or those of its curve segment weighted by the segment's basis at the
// curve parameter, as the centre line is.
#pragma once

#include "hit_record.h"
#include "surface.h"

#include <qr7cpu/device.h>

namespace quillray::programs {

// Buffer 1 of every geometry kind reaches only the hit programs: the colours.
inline constexpr unsigned kColorBuffer = 1;

inline float3 perVertexColor(const GeometryData& geometry, unsigned primitive) {
    using namespace qr7cpu::device;
    const OptixPrimitiveType type = optixGetPrimitiveType();
    if (type == OPTIX_PRIMITIVE_TYPE_TRIANGLE) {
        const qr7cpu::uint3 face = element<qr7cpu::uint3>(geometry, 2, primitive);
        return surface_detail::interpolate(element<float3>(geometry, kColorBuffer, face.x),
                                           element<float3>(geometry, kColorBuffer, face.y),
                                           element<float3>(geometry, kColorBuffer, face.z),
                                           optixGetTriangleBarycentrics());
    }
    const unsigned first = element<unsigned>(geometry, 2, primitive);
    return surface_detail::curveCentre(&element<float3>(geometry, kColorBuffer, first), type, optixGetCurveParameter());
}

// For a geometry that has buffer 1.
inline float3 geometryColor(const GeometryData& geometry) {
    const unsigned primitive = qr7cpu::device::optixGetPrimitiveIndex();
    if (geometry.flags & GEOMETRY_COLORS_PER_VERTEX)
        return perVertexColor(geometry, primitive);
    return element<float3>(geometry, kColorBuffer, primitive);
}

}  // namespace quillray::programs
