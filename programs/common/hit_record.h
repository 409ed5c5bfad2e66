// The data of a hit record as the hit and intersection programs see it through the SBT data
// pointer: the geometry's block, then its material's parameters.
#pragma once

#include "vector_math.h"

#include <qr7cpu/device.h>
#include <quillray7/records.h>

#include <cstddef>

namespace quillray::programs {

using quillray::GeometryData;
using quillray::MaterialParams;

struct HitRecordData {
    GeometryData geometry;
    MaterialParams material;
};

static_assert(offsetof(HitRecordData, geometry) == kHitRecordGeometryOffset - kSbtHeaderSize);
static_assert(offsetof(HitRecordData, material) == kHitRecordMaterialOffset - kSbtHeaderSize);

inline const HitRecordData& hitRecord() {
    return *reinterpret_cast<const HitRecordData*>(qr7cpu::device::optixGetSbtDataPointer());
}

// Element `index` of buffer `id` of a geometry, read as T.
template <class T>
const T& element(const GeometryData& geometry, unsigned id, unsigned index) {
    return reinterpret_cast<const T*>(geometry.buffers[id])[index];
}

inline bool hasBuffer(const GeometryData& geometry, unsigned id) { return geometry.buffers[id] != 0; }

}  // namespace quillray::programs
