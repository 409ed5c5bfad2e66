// A triangle mesh: vertices in buffer 0 (3 floats each), triangles as three vertex indices in
// buffer 2; OptiX's built-in triangle intersection.
#pragma once

#include "geometry/geometry_base.h"

namespace quillray {

class GeometryTriangles : public GeometryBase {
public:
    using GeometryBase::GeometryBase;

protected:
    OptixBuildInput buildInput() override;
    const char* buildInputName() const override { return "triangle_input"; }
    const char* nonCompactingBuildLine() const override { return "   trying non-compactible build..."; }
    IntersectionProgram intersectionProgram(Modules&, bool) override { return {}; }
};

}  // namespace quillray
