/*
 * Validates OptiX build inputs from their descriptors alone and reduces each to a primitive class
 * and a count. describeBuildInputs is the way in: it settles the rules that span the whole array,
 * then hands each input to the describe function for its type. Those functions return an empty
 * status or the first problem found, and they write the shape through a reference. An input with
 * no primitives passes without buffers, so the buffer checks come after the count is known. The
 * two public helpers, triangleCount and controlPointsPerSegment, also drive the checks here.
 */
#include "accel/accel_build_inputs.h"

#include <cstdarg>
#include <cstdio>

namespace qr7cpu::optix {
namespace {

// The format attribute makes the compiler check the arguments against the format string, as it
// does for printf.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
    // vsnprintf cuts longer text to 255 characters and always terminates it, so a long message is
    // shortened and never overruns.
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

// Shared by triangles and custom primitives. A count of 0 is refused as well as a count above 1.
BuildStatus checkSbtRecords(unsigned numSbtRecords, unsigned index) {
    if (numSbtRecords != 1)
        return unsupportedInput(formatted(
            "build input %u: the CPU device supports one SBT record per build input (numSbtRecords = 1)", index));
    return {};
}

BuildStatus describeTriangles(const OptixBuildInputTriangleArray& triangles, unsigned index, BuildShape& shape) {
    // The format matters only when there are vertices to read, so an input without any may leave
    // it unset.
    if (triangles.vertexFormat != OPTIX_VERTEX_FORMAT_FLOAT3 && triangles.numVertices != 0)
        return unsupportedInput(formatted("build input %u: vertices must be OPTIX_VERTEX_FORMAT_FLOAT3", index));
    const OptixIndicesFormat indexFormat = triangles.indexFormat;
    if (indexFormat != OPTIX_INDICES_FORMAT_NONE && indexFormat != OPTIX_INDICES_FORMAT_UNSIGNED_INT3 &&
        indexFormat != OPTIX_INDICES_FORMAT_UNSIGNED_SHORT3)
        return invalidInput(formatted("build input %u: unknown index format", index));
    // triangleCount ignores the triplets when there is no index format, so they would be dropped
    // silently if this were let through.
    if (indexFormat == OPTIX_INDICES_FORMAT_NONE && triangles.numIndexTriplets != 0)
        return invalidInput(formatted("build input %u: index triplets without an index format", index));
    if (triangles.preTransform != 0)
        return unsupportedInput(formatted("build input %u: pre-transforms are not supported on the CPU device", index));
    if (BuildStatus status = checkSbtRecords(triangles.numSbtRecords, index))
        return status;
    // The shape is set before the early return, so an empty input still reports its class with a
    // count of 0.
    shape = {PrimitiveClass::Triangles, triangleCount(triangles)};
    if (shape.primitiveCount == 0)
        return {};
    // The array pointer is tested before its first element is read. An unindexed input that gets
    // here has at least 3 vertices, so the vertex count can be 0 only for an indexed one.
    if (triangles.numVertices == 0 || !triangles.vertexBuffers || triangles.vertexBuffers[0] == 0)
        return invalidInput(formatted("build input %u: triangles without vertices", index));
    if (indexFormat != OPTIX_INDICES_FORMAT_NONE && triangles.indexBuffer == 0)
        return invalidInput(formatted("build input %u: index triplets without an index buffer", index));
    return {};
}

// The default stands for the round cubic B-spline alone, because describeCurves has already
// refused every type that has no control-point count.
PrimitiveClass curveClass(OptixPrimitiveType curveType) {
    switch (curveType) {
    case OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR: return PrimitiveClass::LinearCurves;
    case OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE: return PrimitiveClass::QuadraticCurves;
    default: return PrimitiveClass::CubicCurves;
    }
}

BuildStatus describeCurves(const OptixBuildInputCurveArray& curves, unsigned index, BuildShape& shape) {
    // This must come before curveClass, which would take an unknown type for a cubic curve.
    if (controlPointsPerSegment(curves.curveType) == 0)
        return invalidInput(formatted("build input %u: curve type 0x%x is not a round linear, round quadratic "
                                      "B-spline or round cubic B-spline curve type",
                                      index, static_cast<unsigned>(curves.curveType)));
    if (curves.normalBuffers)
        return unsupportedInput(formatted("build input %u: curve normals are not supported", index));
    shape = {curveClass(curves.curveType), curves.numPrimitives};
    if (curves.numPrimitives == 0)
        return {};
    // Positions and radii come from separate buffers, and both are needed as soon as there is one
    // segment.
    if (curves.numVertices == 0 || !curves.vertexBuffers || curves.vertexBuffers[0] == 0 || !curves.widthBuffers ||
        curves.widthBuffers[0] == 0)
        return invalidInput(formatted("build input %u: curve segments without control points or widths", index));
    // Curves have no unindexed form here: each segment names its first control point through this
    // buffer.
    if (curves.indexBuffer == 0)
        return invalidInput(formatted("build input %u: curve segments without an index buffer", index));
    return {};
}

BuildStatus describeCustomPrimitives(const OptixBuildInputCustomPrimitiveArray& custom, unsigned index,
                                     BuildShape& shape) {
    // A stride of 0 means tightly packed boxes. Otherwise 24 and 32 pass, 16 is too small to hold
    // a box, and 28 is not a multiple of 8.
    if (custom.strideInBytes != 0 && (custom.strideInBytes < sizeof(OptixAabb) || custom.strideInBytes % 8 != 0))
        return invalidInput(formatted("build input %u: box stride must be 0 or a multiple of 8 of at least 24", index));
    if (BuildStatus status = checkSbtRecords(custom.numSbtRecords, index))
        return status;
    shape = {PrimitiveClass::CustomPrimitives, custom.numPrimitives};
    if (custom.numPrimitives != 0 && (!custom.aabbBuffers || custom.aabbBuffers[0] == 0))
        return invalidInput(formatted("build input %u: custom primitives without a box buffer", index));
    return {};
}

// Takes no input index for its messages, since describeBuildInputs allows an instance input only
// on its own.
BuildStatus describeInstances(const OptixBuildInputInstanceArray& instances, BuildShape& shape) {
    shape = {PrimitiveClass::Instances, instances.numInstances};
    if (instances.numInstances == 0)
        return {};
    // An address ending in 0x8 leaves a remainder of 8 and is refused; one ending in 0x0 passes.
    if (instances.instances == 0 || instances.instances % 16 != 0)
        return invalidInput("the instance array must be a 16-byte aligned device address");
    return {};
}

BuildStatus describeInput(const OptixBuildInput& input, unsigned index, BuildShape& shape) {
    switch (input.type) {
    case OPTIX_BUILD_INPUT_TYPE_TRIANGLES: return describeTriangles(input.triangleArray, index, shape);
    case OPTIX_BUILD_INPUT_TYPE_CURVES: return describeCurves(input.curveArray, index, shape);
    case OPTIX_BUILD_INPUT_TYPE_CUSTOM_PRIMITIVES:
        return describeCustomPrimitives(input.customPrimitiveArray, index, shape);
    case OPTIX_BUILD_INPUT_TYPE_INSTANCES: return describeInstances(input.instanceArray, shape);
    case OPTIX_BUILD_INPUT_TYPE_INSTANCE_POINTERS:
        return unsupportedInput("instance pointer arrays are not supported on the CPU device");
    }
    // Reached only for a type value that matches none of the cases above.
    return invalidInput(formatted("build input %u: unknown build input type", index));
}

}  // namespace

unsigned triangleCount(const OptixBuildInputTriangleArray& triangles) {
    // Without indices every three vertices form a triangle and a remainder is dropped: 10 vertices
    // give 3 triangles, and 2 give none.
    return triangles.indexFormat == OPTIX_INDICES_FORMAT_NONE ? triangles.numVertices / 3 : triangles.numIndexTriplets;
}

// The 0 doubles as the test for an unsupported curve type in describeCurves.
unsigned controlPointsPerSegment(OptixPrimitiveType curveType) {
    switch (curveType) {
    case OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR: return 2;
    case OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE: return 3;
    case OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE: return 4;
    default: return 0;
    }
}

// Stops at the first problem. The shapes may then be only partly filled, so callers must not use
// them after an error.
BuildStatus describeBuildInputs(const OptixBuildInput* inputs, unsigned count, std::vector<BuildShape>& shapes) {
    if (!inputs || count == 0)
        return invalidInput("no build inputs");
    if (inputs[0].type == OPTIX_BUILD_INPUT_TYPE_INSTANCES && count != 1)
        return invalidInput("an instance structure takes exactly one build input");
    shapes.resize(count);
    for (unsigned index = 0; index < count; ++index) {
        // Input 0 sets the type for all. The builder relies on this when it looks only at the
        // first type to choose between an instance and a geometry structure.
        if (inputs[index].type != inputs[0].type)
            return invalidInput(formatted("build input %u: all build inputs must be of the same type", index));
        if (BuildStatus status = describeInput(inputs[index], index, shapes[index]))
            return status;
    }
    return {};
}

}  // namespace qr7cpu::optix
