// Sets up a scene file's camera, variables, lights, textures, materials and geometries in a
// tracer. Every field is checked as it is read: a bad one throws a SceneError with its JSON path.
#pragma once

#include "json_field.h"
#include "scene_files.h"
#include "tracer.h"

namespace qr7render {

void buildScene(const Tracer& tracer, const JsonField& scene, const SceneFiles& files);

}  // namespace qr7render
