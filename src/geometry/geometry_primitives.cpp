#include "geometry/geometry_primitives.h"

#include "geometry/buffer_layout.h"
#include "launch_config.h"
#include "preprocessing.h"
#include "programs/program_name.h"
#include "programs/ptx_lookup.h"

#include <qr7cpu/kernel.h>
#include <quillray7/displacement.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

namespace quillray {
namespace {

// Static storage matters: the build input keeps only a pointer to these flags after buildInput()
// returns.
constexpr unsigned int kPrimitiveFlags[1] = {OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT};

ProgramName splitIntersectionName(const std::string& name) {
    std::optional<ProgramName> split = splitProgramName(name);
    if (!split)
        throw sutil::Exception("IS program name not valid.");
    return std::move(*split);
}

}  // namespace

GeometryPrimitives::GeometryPrimitives(int deviceIdx, cudaStream_t stream, uint32_t id, uint32_t kind,
                                       const std::string& intersectionProgram, uint32_t materialId)
    : GeometryBase(deviceIdx, stream, id, kind, materialId), m_aabb(sizeof(OptixAabb), deviceIdx, stream) {
    ProgramName name = splitIntersectionName(intersectionProgram);
    m_is_file = std::move(name.file);
    m_is_ptx = loadPtx(m_is_file);
    m_is_function = std::move(name.entry);
}

bool GeometryPrimitives::preprocess() {
    selectDevice();
    size_t n = 1;
    if (const CUDABuffer* primitives = findBuffer(0)) {
        n = primitives->count();
        m_data.count = static_cast<uint32_t>(n);
        reserveBoxes(n);
        if (n == 0)
            return true;
    } else if (m_kind == KindPlaceholder) {
        m_data.count = 1;
        reserveBoxes(1);
    } else {
        return false;
    }
    if (m_kind == 0 || m_kind > KindPlaceholder)
        return false;
    checkBuffersHold(n);
    m_smallest_radius = readSmallestRadius(n);
    return computeBoxes(static_cast<int>(n));
}

// The radii of a particle set, read back once per build for the compile's check of scene_epsilon.
float GeometryPrimitives::readSmallestRadius(size_t n) {
    if (m_kind != KindParticleSet && m_kind != KindParticleSetTex)
        return INFINITY;
    // Sized by bytes: the download copies the whole buffer, whatever its element size.
    std::vector<float> radii((findBuffer(4)->sizeInBytes() + sizeof(float) - 1) / sizeof(float));
    downloadBuffer(4, radii.data());
    float smallest = INFINITY;
    for (size_t i = 0; i < std::min(n, radii.size()); ++i)
        if (radii[i] > 0.0f)
            smallest = std::min(smallest, radii[i]);
    return smallest;
}

// The kernel, the intersection program and the material read element i of these buffers for
// every primitive i: each must exist and hold at least one element per primitive. The colour
// buffer is optional, but read wherever the data block has its address.
void GeometryPrimitives::checkBuffersHold(size_t n) const {
    for (const BufferRead& read : primitiveReads(m_kind))
        checkBufferHolds(read.bufferId, n * read.elementSize);
    if (m_data.buffers[1] != 0)
        checkBufferHolds(1, n * 3 * sizeof(float));
}

void GeometryPrimitives::checkBufferHolds(uint64_t bufferId, size_t bytes) const {
    const CUDABuffer* buffer = findBuffer(bufferId);
    if (buffer && buffer->sizeInBytes() >= bytes && (bytes == 0 || m_data.buffers[bufferId]))
        return;
    std::ostringstream out;
    out << "Geometry " << id() << " is not built: its buffer " << bufferId << " holds "
        << (buffer ? buffer->sizeInBytes() : 0) << " bytes, its primitives need " << bytes << ".";
    throw sutil::Exception(out.str());
}

// Boxes held for 100 primitives serve 60 unchanged, while 150 cause a new allocation. The buffer
// may thus be longer than needed, so buildInput() takes the count from the data block.
void GeometryPrimitives::reserveBoxes(size_t n) {
    if (n > m_aabb.count())
        m_aabb.alloc(n);
}

bool GeometryPrimitives::computeBoxes(int n) {
    // The boxes hold the surface wherever a displacement texture can move it.
    const float displacement = m_data.displacement_tex != 0 ? kDisplacementScale : 0.0f;
    switch (m_kind) {
    case KindParticleSet:
        launch(&_preprocessingParticleSet, n, deviceArray<const float3>(0, n), deviceArray<const float>(4, n),
               displacement);
        return true;
    case KindParticleSetTex:
        launch(&_preprocessingParticleSetTex, n, deviceArray<const float3>(0, n), deviceArray<float3>(2, n),
               deviceArray<float3>(3, n), deviceArray<const float>(4, n), displacement);
        return true;
    case KindBezier:
        launch(&_preprocessingBezier, n, deviceArray<const float2>(4, n), deviceArray<const float3>(0, n),
               deviceArray<const float3>(3, n), deviceArray<const float3>(5, n), deviceArray<const float3>(6, n));
        return true;
    case KindParallelograms:
        launch(&_preprocessingParallelograms, n, deviceArray<const float3>(0, n), deviceArray<const float3>(2, n),
               deviceArray<const float3>(3, n), displacement);
        return true;
    case KindParallelepipeds:
        launch(&_preprocessingParallelepipeds, n, deviceArray<const float3>(0, n), deviceArray<const float3>(2, n),
               deviceArray<const float3>(3, n), deviceArray<float3>(4, n));
        return true;
    case KindPlaceholder: {
        const OptixAabb aabb1{0.0f, 0.0f, 0.0f, 0.1f, 0.1f, 0.1f};
        const CUdeviceptr aabb = m_aabb.devicePtr();
        // clang-format off
        CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(aabb), &aabb1, sizeof(OptixAabb), cudaMemcpyHostToDevice, m_stream));
        // clang-format on
        return true;
    }
    default: return false;
    }
}

// One thread per primitive on the geometry's stream, ahead of the build on the same stream. A
// launch that cannot be configured is skipped; the build then fails on its boxes.
template <class... Params, class... Arrays>
void GeometryPrimitives::launch(void (*kernel)(int, OptixAabb*, Params...), int n, Arrays... arrays) {
    const LaunchConfig config = computeBlockSize(static_cast<uint32_t>(n));
    OptixAabb* const boxes = reinterpret_cast<OptixAabb*>(m_aabb.devicePtr());
    qr7cpu::launchKernel(kernel, dim3(static_cast<unsigned>(config.grid)), dim3(config.block), m_stream, n, boxes,
                         arrays...);
}

OptixBuildInput GeometryPrimitives::buildInput() {
    // The build input needs the address of a variable that holds the box pointer, hence a member,
    // refreshed here because reserveBoxes() may have reallocated.
    m_aabb_address = m_aabb.devicePtr();
    OptixBuildInput input{};
    input.type = OPTIX_BUILD_INPUT_TYPE_CUSTOM_PRIMITIVES;
    auto& array = input.customPrimitiveArray;
    array.aabbBuffers = &m_aabb_address;
    array.numPrimitives = m_data.count;
    array.strideInBytes = 0;
    array.flags = kPrimitiveFlags;
    array.numSbtRecords = 1;
    return input;
}

GeometryBase::IntersectionProgram GeometryPrimitives::intersectionProgram(Modules& modules, bool force) {
    // The flag clears only after getModule() returns, so a throw on the first load leaves
    // intersectionCurrent() false.
    if (m_is_module_dirty || force) {
        m_is_module = modules.getModule(m_is_file, m_is_ptx);
        m_is_module_dirty = false;
    }
    return {m_is_module, m_is_function.c_str()};
}

// The rebuild test has to come before the new sampler is stored. Swapping one texture for another
// does not mark the structure dirty, since the displacement given to the kernels depends only on
// whether a texture is present. A 1024 by 512 texture stores 1024, 512, 1/1024 and 1/512.
void GeometryPrimitives::setDisplacementTexture(uint32_t textureId, const Texture& texture) {
    const float width = static_cast<float>(texture.width());
    const float height = static_cast<float>(texture.height());
    // Displaced surfaces need larger boxes: gaining or losing the texture rebuilds them.
    if ((m_data.displacement_tex != 0) != (texture.sampler() != 0))
        m_gas_dirty = true;
    m_displacement_tex_id = textureId;
    m_data.displacement_tex = texture.sampler();
    m_data.displacement_size[0] = width;
    m_data.displacement_size[1] = height;
    m_data.displacement_size[2] = 1.0f / width;
    m_data.displacement_size[3] = 1.0f / height;
    m_data_changed = true;
}

}  // namespace quillray
