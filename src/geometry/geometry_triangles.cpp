/*
 * Builds the OptiX input for a triangle mesh and checks on the host that its colours and corner
 * indices stay inside their buffers. attributesInRange tests sizes first, then downloads the index
 * buffers and compares the corners with the number of values they can name. A pass clears
 * m_buffers_changed, so later calls return at once until it is raised again; a fault leaves it set
 * and the check is repeated. buildInput makes no such checks itself.
 */
#include "geometry/geometry_triangles.h"

#include <iostream>
#include <vector>

namespace quillray {
namespace {

constexpr unsigned int kTriangleFlags[1] = {OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT};

constexpr size_t kTripletBytes = 3 * sizeof(uint32_t);

size_t bytesOf(const CUDABuffer* buffer) { return buffer ? buffer->count() * buffer->elementSize() : 0; }

// Returns false so that a check can print its fault and fail in one return statement.
bool reportFault(uint32_t id, const std::string& fault) {
    std::cout << "Mesh " << id << ": " << fault << std::endl;
    return false;
}

}  // namespace

bool GeometryTriangles::attributesInRange() {
    if (!m_buffers_changed)
        return true;
    const size_t triangles = findBuffer(2) ? findBuffer(2)->count() : 0;
    const bool perVertexColors = m_data.flags & GEOMETRY_COLORS_PER_VERTEX;
    if (m_data.buffers[1] != 0 && !perVertexColors && bytesOf(findBuffer(1)) < triangles * 3 * sizeof(float))
        return reportFault(id(), "buffer 1 holds fewer colours than the " + std::to_string(triangles) + " triangles.");
    std::vector<uint32_t> faces;  // read back once, for both attributes if they need it
    const auto inRange = [&](uint64_t values, uint64_t corners, size_t valueBytes) {
        if (m_data.buffers[values] == 0 || triangles == 0)
            return true;
        // An attribute without corners of its own is indexed by the faces in buffer 2; normals and
        // texture coordinates then share one download through `faces`.
        const bool ownCorners = m_data.buffers[corners] != 0;
        const uint64_t source = ownCorners ? corners : 2;
        if (bytesOf(findBuffer(source)) < triangles * kTripletBytes)
            return reportFault(id(), "buffer " + std::to_string(source) + " holds fewer corner triplets than the " +
                                         std::to_string(triangles) + " triangles.");
        std::vector<uint32_t> own;
        std::vector<uint32_t>& indices = ownCorners ? own : faces;
        if (indices.empty()) {
            // The download copies the whole buffer, so a size that is no multiple of four needs a
            // word for its last bytes: 26 / 4 + 1 = 7.
            indices.resize(bytesOf(findBuffer(source)) / sizeof(uint32_t) + 1);
            downloadBuffer(source, indices.data());
        }
        // Rounds down, so a partly stored value does not count: 40 bytes of normals at 12 each
        // give 3, and index 3 is a fault.
        const size_t count = bytesOf(findBuffer(values)) / valueBytes;
        for (size_t i = 0; i < triangles * 3; ++i)
            if (indices[i] >= count)
                return reportFault(id(), "corner " + std::to_string(i % 3) + " of triangle " + std::to_string(i / 3) +
                                             " names element " + std::to_string(indices[i]) + " of buffer " +
                                             std::to_string(values) + ", which holds " + std::to_string(count) +
                                             ".");
        return true;
    };
    if (!inRange(3, 4, 3 * sizeof(float)) || !inRange(5, 6, 2 * sizeof(float)))
        return false;
    m_buffers_changed = false;
    return true;
}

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
    // One element of buffer 2 is a whole triangle, so its count is already the number of triplets.
    array.numIndexTriplets = triangles ? static_cast<unsigned int>(triangles->count()) : 0;
    array.indexFormat = OPTIX_INDICES_FORMAT_UNSIGNED_INT3;
    array.indexStrideInBytes = 12;
    array.flags = kTriangleFlags;
    array.numSbtRecords = 1;
    return input;
}

}  // namespace quillray
