// The float image and the auxiliary images of a render in one multi-layer OpenEXR file.
#pragma once

#include "tracer.h"

#include <filesystem>

namespace qr7render {

// Channels R, G, B, A (the float image), albedo.R/G/B, normal.X/Y/Z, position.X/Y/Z (the first
// hit) and depth.Z (its distance along the camera ray); albedo and normals only when the
// renderer gathered them. Throws a SceneError naming the file.
void writeExr(const std::filesystem::path& file, const Tracer& tracer);

}  // namespace qr7render
