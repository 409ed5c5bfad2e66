// Sets up a scene's camera, miss program, variables, lights, textures, materials, geometries and
// post-processing in a tracer. Every field is checked as it is read: a bad one throws a SceneError
// with its JSON path.
#pragma once

#include "scene_document.h"
#include "tracer.h"

#include <vector>

namespace qr7render {

// `documents` in the order of loadScene(): variables apply in turn, lights, textures, materials
// and geometries add up, and the camera, miss program, background texture and post-processing
// are those of the last document that has them.
void buildScene(const Tracer& tracer, const std::vector<SceneDocument>& documents);

}  // namespace qr7render
