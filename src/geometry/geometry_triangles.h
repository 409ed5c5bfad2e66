// A triangle mesh: vertices in buffer 0 (3 floats each), triangles as three vertex indices in
// buffer 2; OptiX's built-in triangle intersection.
#pragma once

#include "geometry/geometry_base.h"

namespace quillray {

class GeometryTriangles : public GeometryBase {
public:
    using GeometryBase::GeometryBase;

    // Whether the closest-hit programs read only inside the buffers: the per-triangle colours
    // (buffer 1, unless it holds one per vertex) and corner triplets (4, 6) for every triangle, and every corner, of those
    // triplets or else of the faces, naming one of the normals (3) or texture coordinates (5).
    // Reads the index buffers back from the device; prints the first fault on standard output.
    // True at once when no buffer changed since the last check that passed.
    bool attributesInRange();

protected:
    OptixBuildInput buildInput() override;
    const char* buildInputName() const override { return "triangle_input"; }
    const char* nonCompactingBuildLine() const override { return "   trying non-compactible build..."; }
    IntersectionProgram intersectionProgram(Modules&, bool) override { return {}; }
    bool indexesVertices() const override { return true; }
};

}  // namespace quillray
