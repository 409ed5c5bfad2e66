/*
 * Describes a curve geometry to OptiX and checks that its colour buffer is long enough. buildInput
 * maps the kind to an OptiX curve type and points the build at the control points, widths and
 * segment starts held in m_data. colorsInRange compares buffer sizes alone, without reading the
 * device, and leaves the geometry unchanged.
 */
#include "geometry/geometry_bsplines.h"

#include <iostream>

namespace quillray {
namespace {

// Any other kind has no curve type: OptiX rejects the build.
OptixPrimitiveType curveType(uint32_t kind) {
    switch (kind) {
    case KindCurvesLinear:
    case 14: return OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR;
    case KindBSplineQuadratic: return OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE;
    case KindBSplineCubic: return OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE;
    default: return OptixPrimitiveType(0);
    }
}

}  // namespace

bool GeometryBSplines::colorsInRange() const {
    const CUDABuffer* colors = findBuffer(1);
    const CUDABuffer* segments = findBuffer(2);
    if (m_data.buffers[1] == 0 || !segments || (m_data.flags & GEOMETRY_COLORS_PER_VERTEX))
        return true;
    // Compared in bytes, so the declared element size does not matter: 10 segments need 10 * 3 * 4
    // = 120 bytes, met by 10 elements of 12 bytes or 30 of 4.
    if (colors->count() * colors->elementSize() >= segments->count() * 3 * sizeof(float))
        return true;
    std::cout << "Curves " << id() << ": buffer 1 holds fewer colours than the " << segments->count() << " segments."
              << std::endl;
    return false;
}

OptixBuildInput GeometryBSplines::buildInput() {
    const CUDABuffer* segments = findBuffer(2);
    const unsigned int segmentCount = segments ? static_cast<unsigned int>(segments->count()) : 0;
    OptixBuildInput input{};
    input.type = OPTIX_BUILD_INPUT_TYPE_CURVES;
    auto& array = input.curveArray;
    array.curveType = curveType(m_kind);
    array.numPrimitives = segmentCount;
    // The input keeps the address of the entry in m_data, not its value, so this object must stay
    // in place until the build has read it.
    array.vertexBuffers = segmentCount != 0 ? &m_data.buffers[0] : nullptr;
    array.numVertices = m_data.count;
    array.vertexStrideInBytes = 12;
    array.widthBuffers = array.numVertices != 0 ? &m_data.buffers[4] : nullptr;
    array.widthStrideInBytes = 4;
    array.normalBuffers = nullptr;
    array.normalStrideInBytes = 0;
    array.indexBuffer = m_data.buffers[2];
    array.indexStrideInBytes = 4;
    array.flag = OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT;
    array.primitiveIndexOffset = 0;
    array.endcapFlags = 0;
    return input;
}

}  // namespace quillray
