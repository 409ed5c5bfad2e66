// The checks of build inputs that need no input data: types, formats, counts and the presence of
// buffers. optixAccelComputeMemoryUsage and optixAccelBuild make the same checks, so a size query
// refuses exactly what a build would.
#pragma once

#include "accel/accel_build_error.h"
#include "accel/size_model.h"

#include <qr7cpu/optix.h>

#include <vector>

namespace qr7cpu::optix {

// The shape of every input, or the first problem found.
BuildStatus describeBuildInputs(const OptixBuildInput* inputs, unsigned count, std::vector<BuildShape>& shapes);

// The number of triangles a triangle input holds (indexed or not).
unsigned triangleCount(const OptixBuildInputTriangleArray& triangles);

// Control points per segment of a curve type (2, 3 or 4), or 0 for any other type.
unsigned controlPointsPerSegment(OptixPrimitiveType curveType);

// OptiX's default strides for a stride of 0.
inline unsigned strideOr(unsigned stride, unsigned packed) { return stride ? stride : packed; }

}  // namespace qr7cpu::optix
