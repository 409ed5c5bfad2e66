// Instance structures: the 80-byte instance records, their child structures, and the Embree
// instances of a top-level scene. There is one level of instancing: a child must be a geometry
// structure.
#pragma once

#include "accel/accel_build_error.h"
#include "accel/accel_structure.h"

#include <qr7cpu/optix.h>

#include <embree3/rtcore.h>

#include <vector>

namespace qr7cpu::optix {

// Copies the records from device memory and resolves each child handle (0 is an instance of
// nothing, which no ray hits).
BuildStatus readInstances(const OptixBuildInputInstanceArray& array, std::vector<Instance>& instances);

// Gives instance k the child named by handle k of the device array at `handles` (relocation).
BuildStatus replaceChildren(uint64_t handles, size_t count, std::vector<Instance>& instances);

// Whether an instance structure over `instances` is traced as its child (flattenedInstance in
// accel_structure.h): one instance of a geometry structure whose transform is bit for bit the
// identity. QUILLRAY_CPU_FLATTEN_SINGLE_INSTANCE=0, read at each instance build, turns this off
// so that the general path can be compared with it.
bool tracesAsItsChild(const std::vector<Instance>& instances);

// Adds one Embree instance per record to `scene`, under the record's index.
void addInstances(RTCDevice device, RTCScene scene, const std::vector<Instance>& instances);

}  // namespace qr7cpu::optix
