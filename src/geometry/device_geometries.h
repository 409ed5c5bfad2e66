// Finding and visiting the geometries of one device.
#pragma once

#include "render/device_state.h"

#include <cstdint>
#include <map>

namespace quillray {

template <class Geometry>
Geometry* findIn(std::map<uint32_t, Geometry>& geometries, uint32_t geometryId) {
    const auto it = geometries.find(geometryId);
    return it == geometries.end() ? nullptr : &it->second;
}

// The geometry with this id, whatever its class; null when the device has none.
inline GeometryBase* findGeometry(DeviceState& state, uint32_t geometryId) {
    if (GeometryBase* geometry = findIn(state.primitives, geometryId))
        return geometry;
    if (GeometryBase* geometry = findIn(state.triangles, geometryId))
        return geometry;
    return findIn(state.curves, geometryId);
}

// Every geometry of the three maps in geometry order: custom primitives, then triangle meshes,
// then curves, each by ascending id. The placeholder is not among them.
template <class Visit>
void forEachGeometry(DeviceState& state, Visit&& visit) {
    for (auto& [id, geometry] : state.primitives)
        visit(geometry);
    for (auto& [id, geometry] : state.triangles)
        visit(geometry);
    for (auto& [id, geometry] : state.curves)
        visit(geometry);
}

}  // namespace quillray
