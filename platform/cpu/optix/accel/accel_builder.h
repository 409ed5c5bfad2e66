// Building acceleration structures from checked build inputs (accel_build_inputs.h) on the
// Embree device of a virtual device. The scene is committed on the CPU device's worker threads,
// inside its task arena, so builds share the threads and floating-point settings of every other
// parallel work of the device.
#pragma once

#include "accel/accel_build_error.h"
#include "accel/accel_structure.h"
#include "accel/size_model.h"

#include <qr7cpu/optix.h>

#include <memory>
#include <vector>

namespace qr7cpu::optix {

// A geometry or instance structure from `count` build inputs; null with `error` set on failure.
std::shared_ptr<const AccelerationStructure> buildAccel(int device, const OptixBuildInput* inputs, unsigned count,
                                                        const AccelSizes& sizes, BuildError& error);

// An instance structure over instances whose children are resolved already (relocation).
std::shared_ptr<const AccelerationStructure> buildInstanceAccel(int device, std::vector<Instance> instances,
                                                                const AccelSizes& sizes, BuildError& error);

}  // namespace qr7cpu::optix
