// What every drawable object of a scene shares, on one device: its kind, data buffers and the data
// block the hit records carry, its geometry acceleration structure (GAS) and its two hit program
// groups. The three geometry classes supply their build input and the intersection part of their
// hit groups; the build's memory strategy and the relocation to another device are common.
#pragma once

#include "foundation/checks.h"
#include "foundation/cuda_buffer.h"
#include "foundation/gpu.h"
#include "materials/material.h"
#include "programs/modules.h"

#include <quillray7/records.h>

#include <cstddef>
#include <cstdint>
#include <map>

namespace quillray {

// The buffers a geometry is created with: buffer id -> element size in bytes.
using BufferDeclaration = std::map<uint64_t, size_t>;

// The data block has one address entry per buffer id, 0 to 6: any other id throws
// sutil::Exception "Buffer id N is out of range (0 to 6).".
void checkBufferId(uint64_t bufferId);
// A null host array with a non-zero element count throws sutil::Exception "Buffer 4: no data for
// 3 elements.".
void checkUploadData(uint64_t bufferId, const void* data, uint64_t count);

class GeometryBase {
public:
    GeometryBase(int deviceIdx, cudaStream_t stream, uint32_t id, uint32_t kind, uint32_t materialId);
    virtual ~GeometryBase();

    // A geometry owns device memory and program groups: it is never copied.
    GeometryBase(const GeometryBase&) = delete;
    GeometryBase& operator=(const GeometryBase&) = delete;

    // Makes the radiance and occlusion hit groups from the material's closest-hit programs and
    // the class's intersection program, unless the existing ones are still current. Returns true;
    // failures throw.
    bool createHitGroups(Modules& modules, Material& material, bool force);
    void destroyHitGroups();

    // Builds the GAS from the class's build input: true when built or when there is nothing to
    // build (no elements), false when no memory could be found for it (reported on standard
    // output); other failures throw. With releaseInputs the class frees what only the build needed.
    bool buildGAS(OptixDeviceContext& context, bool fetchRelocationInfo, bool releaseInputs);
    // Gives this copy (on a secondary device) a relocated copy of srcGeom's GAS, which was built
    // with relocation information. False when the structure cannot be relocated here or memory is
    // lacking; the caller then builds instead.
    bool relocateFrom(const GeometryBase& srcGeom, OptixDeviceContext dstContext);

    // Buffer table. Each operation mirrors the buffer's address (and for buffer 0 its element
    // count) in the data block. All but defineBuffer are false for an undeclared id.
    bool defineBuffer(uint64_t bufferId, size_t elementSize);
    // Asynchronous on the geometry's stream: `data` must hold count x element size bytes and stay
    // valid until the stream has passed the copy.
    bool uploadBuffer(uint64_t bufferId, const void* data, size_t count);
    bool freeBuffer(uint64_t bufferId);
    // Marks a declared buffer as not received (another device's copy failed to upload it).
    void markUploadFailed(uint64_t bufferId) {
        if (m_buffers.count(bufferId))
            m_failed_uploads |= 1u << bufferId;
    }
    // Throws, naming the buffer, while a buffer's last upload failed: its memory is missing or
    // half written, so neither the preprocessing nor the build may read it.
    void checkUploadsComplete() const;
    bool downloadBuffer(uint64_t bufferId, void* data);
    const CUDABuffer* findBuffer(uint64_t bufferId) const;

    // Per-geometry settings; each marks the data block changed when it changes it.
    void setConstColor(const float3& color);
    // 1 + the index of primitive 0 among the emitters, or 0 when its hits are not sampled.
    void setFirstEmitter(uint32_t firstEmitter);
    // True when the material changed: the next createHitGroups then makes new groups.
    bool setMaterial(uint32_t materialId);

    uint32_t id() const { return m_data.id; }
    uint32_t kind() const { return m_kind; }
    uint32_t count() const { return m_data.count; }
    uint32_t materialId() const { return m_material_id; }
    // 16 floats, a row-major 4x4 matrix; its first three rows place the geometry's instance.
    const float* transform() const { return m_transform; }
    const GeometryData& data() const { return m_data; }
    OptixTraversableHandle gasHandle() const { return m_gas_handle; }
    CUdeviceptr gasOutputBuffer() const { return m_gas_output_buffer; }
    size_t gasBufferSize() const { return m_gas_buffer_size; }
    OptixProgramGroup radianceHitGroup() const { return m_radiance_hit_group; }
    OptixProgramGroup occlusionHitGroup() const { return m_occlusion_hit_group; }
    int deviceIdx() const { return m_device_idx; }

    bool gasDirty() const { return m_gas_dirty; }
    void markGasDirty() { m_gas_dirty = true; }
    bool dataChanged() const { return m_data_changed; }
    void clearDataChanged() { m_data_changed = false; }

protected:
    struct IntersectionProgram {
        OptixModule module = nullptr;  // null: OptiX's built-in triangle intersection
        const char* entry = nullptr;
    };

    // The class's one build input. It may point at members of this geometry, valid while the
    // geometry lives.
    virtual OptixBuildInput buildInput() = 0;
    // How the build's checked calls name the input ("triangle_input", "curve_input", "aabb_input").
    virtual const char* buildInputName() const = 0;
    // The console line that announces the last-resort build without compaction.
    virtual const char* nonCompactingBuildLine() const = 0;
    // Frees what only the build needed (custom primitives: their boxes).
    virtual void releaseBuildInputs() {}
    // Meshes and curves: buffer 2's primitives index the vertices or control points of buffer 0,
    // so buffer 1 may hold a colour per vertex instead of one per primitive.
    virtual bool indexesVertices() const { return false; }

    // The intersection part of both hit groups, made current first when needed.
    virtual IntersectionProgram intersectionProgram(Modules& modules, bool force) = 0;
    // False while the intersection program must be loaded again before groups are reused.
    virtual bool intersectionCurrent() const { return true; }

    // Checked calls whose messages name this header.
    void selectDevice() const {
        // clang-format off
        CUDA_CHECK(cudaSetDevice(m_device_idx));
        // clang-format on
    }
    void synchronizeStream() const {
        // clang-format off
        CUDA_CHECK(cudaStreamSynchronize(m_stream));
        // clang-format on
    }

    uint32_t m_kind;
    float m_transform[16];
    std::map<uint64_t, CUDABuffer> m_buffers;
    GeometryData m_data{};
    OptixAccelRelocationInfo m_gas_info{};
    OptixTraversableHandle m_gas_handle = 0;
    CUdeviceptr m_gas_output_buffer = 0;
    size_t m_gas_buffer_size = 0;
    bool m_gas_dirty = true;
    bool m_data_changed = true;
    // A buffer was declared, uploaded or freed since the last check of what the programs read.
    bool m_buffers_changed = true;
    uint32_t m_material_id;
    // The material changed since the hit groups were made; the material's own flags do not tell,
    // since its programs may have been loaded for other geometries already.
    bool m_material_switched = false;
    uint32_t m_failed_uploads = 0;  // bit k: the last upload into buffer k failed
    OptixProgramGroup m_radiance_hit_group = nullptr;
    OptixProgramGroup m_occlusion_hit_group = nullptr;
    int m_device_idx;
    cudaStream_t m_stream;

private:
    struct GasBuild;

    bool hitGroupsCurrent(const Material& material) const;
    void freeGasOutputBuffer();
    // The same release when the geometry goes away; its message names this header.
    void releaseGasOutputBuffer() {
        if (m_gas_output_buffer) {
            // clang-format off
            CUDA_CHECK(cudaFree(reinterpret_cast<void*>(m_gas_output_buffer)));
            // clang-format on
        }
        m_gas_output_buffer = 0;
        m_gas_buffer_size = 0;
    }
    void publishBuffer(uint64_t bufferId, uint32_t previousCount);
    // Sets GEOMETRY_COLORS_PER_VERTEX in the data block when buffer 1 holds as many colours as
    // buffer 0 holds elements and not as many as buffer 2 (a tie stays per primitive).
    void updateColorLayout();

    // The steps of buildGAS.
    void computeMemoryUsage(GasBuild& build);
    bool allocateGasOutput(GasBuild& build);
    bool allocateTempBuffer(GasBuild& build);
    void mapTempBuffer(GasBuild& build);
    void buildCompacting(GasBuild& build, bool releaseInputs);
    void compact(GasBuild& build, size_t compacted_gas_size);
    bool buildNonCompacting(GasBuild& build, bool releaseInputs);
    void checkOutputFits(const GasBuild& build) const;
    void releaseTempBuffer(GasBuild& build);
    void releaseGasOutputAllocation(GasBuild& build);
    void keepUncompacted(GasBuild& build);
};

}  // namespace quillray
