/*
 * Describes an indexed triangle mesh to the build that the base class runs, taking addresses and
 * the vertex count from the data block.
 */
#include "geometry/geometry_triangles.h"

namespace quillray {
namespace {

constexpr unsigned int kTriangleFlags[1] = {OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT};

}  // namespace

OptixBuildInput GeometryTriangles::buildInput() {
    const CUDABuffer* triangles = findBuffer(2);
    OptixBuildInput input{};
    input.type = OPTIX_BUILD_INPUT_TYPE_TRIANGLES;
    auto& array = input.triangleArray;
    array.vertexBuffers = &m_data.buffers[0];
    array.numVertices = m_data.count;
    array.vertexFormat = OPTIX_VERTEX_FORMAT_FLOAT3;
    array.vertexStrideInBytes = 12;
    array.indexBuffer = m_data.buffers[2];
    // Elements of buffer 2 are whole triangles, not single indices: a cube with 8 vertices and 12
    // triangles gives 12 here.
    array.numIndexTriplets = triangles ? static_cast<unsigned int>(triangles->count()) : 0;
    array.indexFormat = OPTIX_INDICES_FORMAT_UNSIGNED_INT3;
    array.indexStrideInBytes = 12;
    array.flags = kTriangleFlags;
    array.numSbtRecords = 1;
    return input;
}

}  // namespace quillray
