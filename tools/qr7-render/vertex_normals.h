// Shading normals for a mesh that has none: flat (each triangle's own), smooth (at each vertex
// the average of the triangles around it, weighted by their angles at the vertex), or smooth
// across edges whose triangles turn by at most a crease angle and sharp across the others.
#pragma once

#include "obj_reader.h"

#include <cstdint>

namespace qr7render {

struct NormalRule {
    enum class Kind { Flat, Smooth, Crease } kind;
    double creaseDegrees = 0.0;  // for Kind::Crease, 0 to 180
};

// Corner pairs a crease angle compares (around each vertex, its corners squared) are bounded, so
// a vertex shared by very many triangles cannot make the work grow without end.
constexpr uint64_t kMaxCreasePairs = uint64_t{1} << 28;

// Sets mesh.normals and mesh.normalFaces by `rule`; a mesh with normals is left as it is. Returns
// an empty string, or the reason the normals cannot be computed.
std::string computeNormals(TriangleMesh& mesh, const NormalRule& rule);

}  // namespace qr7render
