// Curves traced with OptiX's built-in intersectors: control points in buffer 0 (3 floats each),
// one u32 per segment in buffer 2 (its first control point), one width per control point in
// buffer 4. The kind selects the curve type: 11 and 14 round linear, 12 round quadratic B-spline,
// 13 round cubic B-spline.
#pragma once

#include "geometry/geometry_base.h"

namespace quillray {

class GeometryBSplines : public GeometryBase {
public:
    using GeometryBase::GeometryBase;

    // Whether buffer 1, when present, holds a colour per segment or per control point; prints the
    // fault on standard output.
    bool colorsInRange() const;

protected:
    OptixBuildInput buildInput() override;
    const char* buildInputName() const override { return "curve_input"; }
    const char* nonCompactingBuildLine() const override { return "   trying non-campactible build..."; }
    IntersectionProgram intersectionProgram(Modules& modules, bool) override {
        return {modules.bsplineModule(m_kind), nullptr};
    }
    bool indexesVertices() const override { return true; }
};

}  // namespace quillray
