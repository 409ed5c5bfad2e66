// Adds one entry of a scene's "geometries" to a tracer, by its "kind": spheres, spheres_with_axes,
// bezier, parallelograms, parallelepipeds, mesh, curves_linear, bspline_quadratic, bspline_cubic.
#pragma once

#include "json_field.h"
#include "scene_files.h"
#include "scene_names.h"
#include "tracer.h"

namespace qr7render {

void buildGeometry(const Tracer& tracer, const JsonField& geometry, const SceneFiles& files, const SceneNames& names);

}  // namespace qr7render
