// Curve build inputs: control points with a radius each (the width buffer), and the index of
// every segment's first control point.
#include "accel/accel_build_inputs.h"
#include "accel/accel_geometry.h"
#include "common/device_range.h"

#include <cstring>
#include <vector>

namespace qr7cpu::optix {
namespace {

// A control point as Embree stores it: position and radius.
struct ControlPoint {
    // The order is fixed: readControlPoints copies three floats starting at x, and Embree reads
    // the struct as one FLOAT4 vertex with the radius last.
    float x, y, z, radius;
};

// The radius is blended like a coordinate, so the thickness follows the same curve as the
// position. The weights are used as given, and callers pass pairs that sum to one.
ControlPoint blend(const ControlPoint& a, float wa, const ControlPoint& b, float wb) {
    return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.radius + wb * b.radius};
}

// Needs at least one vertex, or count - 1 would wrap around. describeCurves makes sure of that for
// any input with segments.
BuildStatus readControlPoints(const OptixBuildInputCurveArray& curves, std::vector<ControlPoint>& points) {
    const unsigned count = curves.numVertices;
    const unsigned vertexStride = strideOr(curves.vertexStrideInBytes, 3 * sizeof(float));
    const unsigned widthStride = strideOr(curves.widthStrideInBytes, sizeof(float));
    const uint64_t vertices = curves.vertexBuffers[0];
    const uint64_t widths = curves.widthBuffers[0];
    // The last point needs only its own 12 bytes, not a whole stride: 4 points with a stride of 16
    // span 3 * 16 + 12 = 60 bytes. The 64-bit product keeps large counts from overflowing.
    if (!isDeviceRange(vertices, uint64_t(count - 1) * vertexStride + 3 * sizeof(float)))
        return invalidInput("the control-point buffer does not lie in device memory");
    if (!isDeviceRange(widths, uint64_t(count - 1) * widthStride + sizeof(float)))
        return invalidInput("the width buffer does not lie in device memory");
    points.resize(count);
    for (unsigned point = 0; point < count; ++point) {
        // Device addresses are read directly as host pointers. memcpy is used because a caller's
        // stride need not keep the floats aligned.
        std::memcpy(&points[point].x, reinterpret_cast<const void*>(vertices + uint64_t(point) * vertexStride),
                    3 * sizeof(float));
        std::memcpy(&points[point].radius, reinterpret_cast<const void*>(widths + uint64_t(point) * widthStride),
                    sizeof(float));
    }
    return {};
}

// Reads the first control point of each segment and proves that the whole segment lies inside the
// vertex array, so fillBuffers can read the points without further checks.
BuildStatus readSegments(const OptixBuildInputCurveArray& curves, std::vector<unsigned>& firsts) {
    const unsigned count = curves.numPrimitives;
    const unsigned stride = strideOr(curves.indexStrideInBytes, sizeof(unsigned));
    if (!isDeviceRange(curves.indexBuffer, uint64_t(count - 1) * stride + sizeof(unsigned)))
        return invalidInput("the segment index buffer does not lie in device memory");
    const unsigned perSegment = controlPointsPerSegment(curves.curveType);
    // Must come before the subtraction below, which is unsigned: 2 vertices with 4 per segment
    // would wrap to a huge limit and let any index through.
    if (curves.numVertices < perSegment)
        return invalidInput("a curve segment needs " + std::to_string(perSegment) + " control points");
    // The highest valid first index. With 10 vertices and 4 per segment it is 6, whose segment
    // uses points 6 to 9.
    const unsigned last = curves.numVertices - perSegment;
    firsts.resize(count);
    for (unsigned segment = 0; segment < count; ++segment) {
        std::memcpy(&firsts[segment], reinterpret_cast<const void*>(curves.indexBuffer + uint64_t(segment) * stride),
                    sizeof(unsigned));
        if (firsts[segment] > last)
            return invalidInput("curve segment " + std::to_string(segment) + " runs past the last control point");
    }
    return {};
}

// The cubic Bezier segment that traces the same curve as the uniform quadratic B-spline segment
// over p0, p1, p2: its quadratic Bezier form (p0+p1)/2, p1, (p1+p2)/2, degree-elevated.
void appendQuadraticAsBezier(const ControlPoint* p, ControlPoint* bezier) {
    // Along one axis, points 0, 3, 0 give a start and an end of 1.5 and inner points of 0.5 + 2 =
    // 2.5, so the Bezier points are 1.5, 2.5, 2.5, 1.5.
    const ControlPoint start = blend(p[0], 0.5f, p[1], 0.5f);
    const ControlPoint end = blend(p[1], 0.5f, p[2], 0.5f);
    bezier[0] = start;
    bezier[1] = blend(start, 1.0f / 3.0f, p[1], 2.0f / 3.0f);
    bezier[2] = blend(p[1], 2.0f / 3.0f, end, 1.0f / 3.0f);
    bezier[3] = end;
}

// Embree has no quadratic curve type, so quadratic segments are passed as the cubic Bezier curves
// that fillBuffers makes. The default is the cubic B-spline.
RTCGeometryType embreeCurveType(OptixPrimitiveType curveType) {
    switch (curveType) {
    case OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR: return RTC_GEOMETRY_TYPE_ROUND_LINEAR_CURVE;
    case OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE: return RTC_GEOMETRY_TYPE_ROUND_BEZIER_CURVE;
    default: return RTC_GEOMETRY_TYPE_ROUND_BSPLINE_CURVE;
    }
}

// The layout chosen here must agree with embreeCurveType: Bezier points for quadratic curves, the
// caller's own points for the other two.
void fillBuffers(RTCGeometry geometry, const OptixBuildInputCurveArray& curves, const std::vector<ControlPoint>& points,
                 const std::vector<unsigned>& firsts) {
    const size_t segments = firsts.size();
    // Linear and cubic B-spline segments use the input's points and first indices unchanged, so
    // neighbouring segments go on sharing control points.
    if (curves.curveType != OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE) {
        auto* vertices = static_cast<ControlPoint*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, sizeof(ControlPoint), points.size()));
        std::memcpy(vertices, points.data(), points.size() * sizeof(ControlPoint));
        auto* indices = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT, sizeof(unsigned), segments));
        std::memcpy(indices, firsts.data(), segments * sizeof(unsigned));
        return;
    }
    // Each converted segment gets four points of its own, because the Bezier points depend on the
    // segment: 3 segments take 12 points.
    auto* vertices = static_cast<ControlPoint*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, sizeof(ControlPoint), 4 * segments));
    auto* indices = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT, sizeof(unsigned), segments));
    for (size_t segment = 0; segment < segments; ++segment) {
        appendQuadraticAsBezier(&points[firsts[segment]], vertices + 4 * segment);
        // Segment 2 starts at point 8. The segment order is kept, so Embree's primitive number is
        // still the segment's number in the input.
        indices[segment] = unsigned(4 * segment);
    }
}

}  // namespace

BuildStatus addCurves(const GeometryTarget& target, const OptixBuildInputCurveArray& curves, GeometryInput& input) {
    // Filled in before the empty return, so the table entry is valid even for an input that adds
    // nothing to the scene.
    input = {curves.curveType, curves.primitiveIndexOffset, {}};
    if (curves.numPrimitives == 0)
        return {};  // an empty input has no Embree geometry
    std::vector<ControlPoint> points;
    std::vector<unsigned> firsts;
    // Both buffers are read and checked before the Embree geometry is made, so these early returns
    // have nothing to release.
    if (BuildStatus status = readControlPoints(curves, points))
        return status;
    if (BuildStatus status = readSegments(curves, firsts))
        return status;
    const RTCGeometry geometry = rtcNewGeometry(target.device, embreeCurveType(curves.curveType));
    fillBuffers(geometry, curves, points, firsts);
    rtcCommitGeometry(geometry);
    // The scene takes its own reference when attaching, so the one from rtcNewGeometry can be
    // dropped afterwards. The ID is set explicitly because empty inputs leave gaps in the
    // numbering.
    rtcAttachGeometryByID(target.scene, geometry, target.id);
    rtcReleaseGeometry(geometry);
    return {};
}

}  // namespace qr7cpu::optix
