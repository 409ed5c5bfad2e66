// Copying one build input of a geometry structure into an Embree geometry of a scene. Each
// function reads the input's device memory once (checking that every range it reads was handed
// out by the CPU device), fills `input` with what traversal needs besides Embree, and attaches
// the geometry under `id`, the index of the build input.
#pragma once

#include "accel/accel_build_error.h"
#include "accel/accel_structure.h"

#include <qr7cpu/optix.h>

#include <embree3/rtcore.h>

namespace qr7cpu::optix {

struct GeometryTarget {
    RTCDevice device;
    RTCScene scene;
    unsigned id;
};

BuildStatus addTriangles(const GeometryTarget& target, const OptixBuildInputTriangleArray& triangles,
                         GeometryInput& input);

// Round linear segments and round cubic B-splines map to Embree's curves of the same basis;
// round quadratic B-spline segments are converted exactly to cubic Bezier segments, which keeps
// their shape, their radius along the segment and the curve parameter of every point.
BuildStatus addCurves(const GeometryTarget& target, const OptixBuildInputCurveArray& curves, GeometryInput& input);

// Embree user geometry over copies of the boxes; the intersection belongs to the trace
// (accel_traversal.h). `input` must stay where it is for the life of the scene: the geometry
// keeps a pointer to it.
BuildStatus addCustomPrimitives(const GeometryTarget& target, const OptixBuildInputCustomPrimitiveArray& custom,
                                GeometryInput& input);

}  // namespace qr7cpu::optix
