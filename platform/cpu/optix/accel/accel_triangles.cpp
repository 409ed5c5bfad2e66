// Triangle build inputs: float3 vertices, indexed by uint3 or ushort3 triplets or taken three at
// a time.
#include "accel/accel_build_inputs.h"
#include "accel/accel_geometry.h"
#include "common/device_range.h"

#include <cstring>

namespace qr7cpu::optix {
namespace {

// Matches RTC_FORMAT_UINT3 field for field: Embree's index buffer is written through this type,
// with sizeof(Triplet) as its stride, so it must stay three packed unsigned values.
struct Triplet {
    unsigned v0, v1, v2;
};

// Copies bytes instead of casting the pointer, since the caller's stride may leave an index
// misaligned. Short indices widen to unsigned on return.
template <class Index>
Triplet readTriplet(const unsigned char* address) {
    Index indices[3];
    std::memcpy(indices, address, sizeof(indices));
    return {indices[0], indices[1], indices[2]};
}

BuildStatus copyVertices(const OptixBuildInputTriangleArray& triangles, float* vertices) {
    const unsigned count = triangles.numVertices;
    const unsigned stride = strideOr(triangles.vertexStrideInBytes, 3 * sizeof(float));
    const uint64_t first = triangles.vertexBuffers[0];
    // The last vertex needs only its own 12 bytes, not a whole stride: 4 vertices at stride 16
    // must cover 3 * 16 + 12 = 60 bytes, not 64.
    if (!isDeviceRange(first, uint64_t(count - 1) * stride + 3 * sizeof(float)))
        return invalidInput("the vertex buffer does not lie in device memory");
    const auto* source = reinterpret_cast<const unsigned char*>(first);
    for (unsigned vertex = 0; vertex < count; ++vertex)
        std::memcpy(vertices + 3 * vertex, source + uint64_t(vertex) * stride, 3 * sizeof(float));
    return {};
}

// Needs count >= 1, because count - 1 would wrap; addTriangles returns before this for an empty
// input.
BuildStatus copyIndices(const OptixBuildInputTriangleArray& triangles, Triplet* triplets, unsigned count) {
    if (triangles.indexFormat == OPTIX_INDICES_FORMAT_NONE) {
        // Without indices, each triangle takes the next three vertices: triangle 2 uses 6, 7 and
        // 8.
        for (unsigned triangle = 0; triangle < count; ++triangle)
            triplets[triangle] = {3 * triangle, 3 * triangle + 1, 3 * triangle + 2};
        return {};
    }
    const bool shortIndices = triangles.indexFormat == OPTIX_INDICES_FORMAT_UNSIGNED_SHORT3;
    const unsigned packed = shortIndices ? 3 * sizeof(uint16_t) : 3 * sizeof(uint32_t);
    const unsigned stride = strideOr(triangles.indexStrideInBytes, packed);
    if (!isDeviceRange(triangles.indexBuffer, uint64_t(count - 1) * stride + packed))
        return invalidInput("the index buffer does not lie in device memory");
    const auto* source = reinterpret_cast<const unsigned char*>(triangles.indexBuffer);
    const unsigned vertices = triangles.numVertices;
    for (unsigned triangle = 0; triangle < count; ++triangle) {
        const unsigned char* address = source + uint64_t(triangle) * stride;
        const Triplet triplet = shortIndices ? readTriplet<uint16_t>(address) : readTriplet<uint32_t>(address);
        // Embree would follow such an index outside the vertex buffer. Triplets already written
        // are harmless, as a failed geometry is never attached.
        if (triplet.v0 >= vertices || triplet.v1 >= vertices || triplet.v2 >= vertices)
            return invalidInput("triangle " + std::to_string(triangle) + " names a vertex beyond numVertices");
        triplets[triangle] = triplet;
    }
    return {};
}

// Where the triangles lie in the caller's buffers, for the prefetch at a hit.
void locateTriangles(const OptixBuildInputTriangleArray& triangles, GeometryInput& input) {
    if (triangles.indexFormat == OPTIX_INDICES_FORMAT_NONE) {
        input.triangles = triangles.vertexBuffers[0];
        // One unindexed triangle spans three vertices, so the step is three vertex strides: 36
        // bytes for packed vertices. describe() multiplies it by the primitive number.
        input.triangleStride = 3 * uint64_t(strideOr(triangles.vertexStrideInBytes, 3 * sizeof(float)));
        return;
    }
    const bool shortIndices = triangles.indexFormat == OPTIX_INDICES_FORMAT_UNSIGNED_SHORT3;
    const unsigned packed = shortIndices ? 3 * sizeof(uint16_t) : 3 * sizeof(uint32_t);
    input.triangles = triangles.indexBuffer;
    input.triangleStride = strideOr(triangles.indexStrideInBytes, packed);
}

}  // namespace

// Fills new Embree buffers from the caller's arrays and attaches the geometry only if both copies
// succeed. `input` receives its type and index offset even when empty or failing.
BuildStatus addTriangles(const GeometryTarget& target, const OptixBuildInputTriangleArray& triangles,
                         GeometryInput& input) {
    input = {OPTIX_PRIMITIVE_TYPE_TRIANGLE, triangles.primitiveIndexOffset, {}};
    const unsigned count = triangleCount(triangles);
    if (count == 0)
        return {};  // an empty input has no Embree geometry
    const RTCGeometry geometry = rtcNewGeometry(target.device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Both buffers belong to the geometry and are freed with it.
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 3 * sizeof(float), triangles.numVertices));
    auto* triplets = static_cast<Triplet*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, sizeof(Triplet), count));
    BuildStatus status = copyVertices(triangles, vertices);
    // A BuildStatus tests true when it holds an error, so !status is the success path here and
    // below.
    if (!status)
        status = copyIndices(triangles, triplets, count);
    if (!status) {
        locateTriangles(triangles, input);
        rtcCommitGeometry(geometry);
        // Embree reports this id as geomID, which describe() uses to index the structure's
        // geometries.
        rtcAttachGeometryByID(target.scene, geometry, target.id);
    }
    // Drops the local reference: an attached geometry lives on through the scene's own, a failed
    // one is destroyed here.
    rtcReleaseGeometry(geometry);
    return status;
}

}  // namespace qr7cpu::optix
