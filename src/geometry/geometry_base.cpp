/*
 * Manages one geometry's device resources: hit program groups, acceleration structure (GAS) and
 * data buffers. Buffer operations mirror addresses, the element count and the colour layout into
 * m_data, and buildGAS reads the count to decide whether there is anything to build. A build goes
 * through sizing, output allocation and temporary allocation, then either the compacting path or,
 * when temporary memory is short, the one without compaction. A GasBuild on the stack owns the
 * build's allocations until one becomes m_gas_output_buffer. relocateFrom copies a finished
 * structure from another device's geometry and needs the relocation info that buildGAS fetched
 * there.
 */
#include "geometry/geometry_base.h"

#include "foundation/optix_api.h"
#include "geometry/megabytes.h"

#include <iostream>
#include <sstream>
#include <string>

// The build's checked calls that take the build input are written once, for every class, with
// `build_input`; a failure message names the class's own input (triangle_input, curve_input,
// aabb_input) instead.
#define OPTIX_BUILD_CHECK(call) checkBuildCall((call), #call, buildInputName(), __FILE__, __LINE__)

namespace quillray {
namespace {

// Replaces each "build_input" in the quoted call, so "&build_input, 1" reads "&triangle_input, 1"
// for a mesh. The search resumes at the start of the replacement, not after it, so an input name
// that itself contained "build_input" would keep the loop running forever.
std::string namingInput(const std::string& call, const char* inputName) {
    static constexpr std::string_view kWritten = "build_input";
    std::string text = call;
    for (size_t at = text.find(kWritten); at != std::string::npos; at = text.find(kWritten, at))
        text.replace(at, kWritten.size(), inputName);
    return text;
}

// The text is rewritten only on failure, so a successful call costs one comparison. The file and
// line come from the macro and therefore point at the checked call, not at this function.
void checkBuildCall(OptixResult result, const char* call, const char* inputName, const char* file, int line) {
    if (result != OPTIX_SUCCESS)
        throwOptixCallError(result, namingInput(call, inputName).c_str(), file, line);
}

// Three lines on standard output; the CUDA error state is cleared so that later calls do not see
// the failure.
void reportAllocationFailure(const char* failure, cudaError_t error, const char* request, size_t bytes,
                             const char* next) {
    std::cout << failure << cudaGetErrorString(error) << std::endl
              << request << megabytes(bytes) << std::endl
              << next << std::endl;
    cudaGetLastError();
}

// Adding 7 before the integer division rounds up and leaves multiples of 8 alone: 13 gives 20 / 8
// * 8 = 16, and 16 gives 23 / 8 * 8 = 16.
size_t roundUpTo8(size_t bytes) { return (bytes + 7) / 8 * 8; }

// A destructor must not throw: a failed release is reported on standard error and the remaining
// releases still run.
template <class Release>
void releaseQuietly(Release&& release) noexcept {
    // Only exceptions derived from std::exception are caught. Since the function is noexcept, a
    // release that threw any other type would end the program.
    try {
        release();
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::flush;
    }
}

// The descriptor stores closestHitEntry.c_str(), not a copy, so the string passed in must outlive
// the optixProgramGroupCreate call that reads the descriptor.
OptixProgramGroupDesc hitGroupDesc(OptixModule closestHit, const std::string& closestHitEntry,
                                   OptixModule intersection, const char* intersectionEntry) {
    OptixProgramGroupDesc desc{};
    desc.kind = OPTIX_PROGRAM_GROUP_KIND_HITGROUP;
    desc.flags = 0;
    desc.hitgroup.moduleCH = closestHit;
    desc.hitgroup.entryFunctionNameCH = closestHitEntry.c_str();
    // Neither hit group has an any-hit program; the null module and the null entry name have to go
    // together.
    desc.hitgroup.moduleAH = nullptr;
    desc.hitgroup.entryFunctionNameAH = nullptr;
    desc.hitgroup.moduleIS = intersection;
    desc.hitgroup.entryFunctionNameIS = intersectionEntry;
    return desc;
}

}  // namespace

// The id later indexes m_data.buffers and selects a bit of m_failed_uploads, so defineBuffer and
// uploadBuffer call this before they touch either.
void checkBufferId(uint64_t bufferId) {
    if (bufferId < kGeometryBufferCount)
        return;
    std::ostringstream out;
    out << "Buffer id " << bufferId << " is out of range (0 to " << kGeometryBufferCount - 1 << ").";
    throw sutil::Exception(out.str());
}

// Null with a count of zero passes, because an upload of nothing is the way to empty a buffer.
void checkUploadData(uint64_t bufferId, const void* data, uint64_t count) {
    if (data || count == 0)
        return;
    std::ostringstream out;
    out << "Buffer " << bufferId << ": no data for " << count << " elements.";
    throw sutil::Exception(out.str());
}

// One GAS build: its input and the allocations it holds, named as the build's checked calls quote
// them. The build releases every allocation with a checked call and clears its variable; whatever a
// throwing call leaves allocated is released here.
struct GeometryBase::GasBuild {
    GasBuild(OptixDeviceContext& deviceContext, const OptixBuildInput& input)
        : context(deviceContext), build_input(input) {}
    // The host pointer is tested first: when it is set, d_temp_buffer_gas is only its device alias
    // and must not go to cudaFree. The results are ignored because this may run while an exception
    // is already unwinding.
    ~GasBuild() {
        if (h_temp_buffer_gas)
            cudaFreeHost(h_temp_buffer_gas);
        else if (d_temp_buffer_gas)
            cudaFree(d_temp_buffer_gas);
        if (d_buffer_temp_output_gas_and_compacted_size)
            cudaFree(d_buffer_temp_output_gas_and_compacted_size);
    }
    GasBuild(const GasBuild&) = delete;
    GasBuild& operator=(const GasBuild&) = delete;

    // A reference, so the caller's context must outlive the build. The build input beside it is a
    // copy, but the pointers inside it may still lead to members of the geometry.
    OptixDeviceContext& context;
    const OptixBuildInput build_input;
    // Options and sizes belong together: buildNonCompacting changes the flags and then has the
    // sizes computed again.
    OptixAccelBuildOptions accel_options{};
    OptixAccelBufferSizes gas_buffer_sizes{};
    // The structure followed by an 8-byte slot that receives its compacted size.
    size_t compactedSizeOffset = 0;
    // Non-zero means that this build still owns the memory. Whoever frees it or hands it to the
    // geometry must set it to zero, or the destructor frees it a second time.
    CUdeviceptr d_buffer_temp_output_gas_and_compacted_size = 0;
    // Device memory, or the device alias of h_temp_buffer_gas when the device had no room.
    CUdeviceptr d_temp_buffer_gas = 0;
    void* h_temp_buffer_gas = nullptr;
};

// The transform starts as the identity, with ones at elements 0, 5, 10 and 15. The kind is kept
// twice, in m_kind for the host and in m_data for the block the hit records carry.
GeometryBase::GeometryBase(int deviceIdx, cudaStream_t stream, uint32_t id, uint32_t kind, uint32_t materialId)
    : m_kind(kind), m_transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, m_material_id(materialId),
      m_device_idx(deviceIdx), m_stream(stream) {
    m_data.displacement_size[2] = m_data.displacement_size[3] = 1.0f;
    m_data.const_color = {1.0f, 1.0f, 1.0f};
    m_data.id = id;
    m_data.kind = kind;
}

GeometryBase::~GeometryBase() {
    // The device is selected before anything is freed. Each step has its own guard, so a failure
    // in one is reported and the next is still tried.
    releaseQuietly([&] { selectDevice(); });
    releaseQuietly([&] { releaseGasOutputBuffer(); });
    releaseQuietly([&] { destroyHitGroups(); });
}

// ---- Hit program groups ------------------------------------------------------------------------

bool GeometryBase::hitGroupsCurrent(const Material& material) const {
    return !material.radianceProgram().changed && !material.occlusionProgram().changed && m_radiance_hit_group &&
           m_occlusion_hit_group && intersectionCurrent() && !m_material_switched;
}

// Both groups are replaced together. If the second creation throws, the occlusion group is still
// null, so hitGroupsCurrent is false and the next call destroys the leftover radiance group and
// starts again.
bool GeometryBase::createHitGroups(Modules& modules, Material& material, bool force) {
    if (!force && hitGroupsCurrent(material))
        return true;
    selectDevice();
    destroyHitGroups();
    // The modules are loaded before the descriptors are filled, since these take the module
    // handles by value.
    material.loadModules(modules, force);
    const IntersectionProgram intersection = intersectionProgram(modules, force);

    OptixProgramGroupOptions program_group_options{};
    char log[8192];
    size_t sizeof_log = sizeof(log);
    OptixProgramGroupDesc hitgroup_prog_group_desc = hitGroupDesc(
        material.radianceModule(), material.radianceProgram().entry, intersection.module, intersection.entry);
    // clang-format off
    OPTIX_CHECK_LOG(optixProgramGroupCreate( modules.Context(), &hitgroup_prog_group_desc, 1, &program_group_options, log, &sizeof_log, &m_radiance_hit_group ));
    // clang-format on
    hitgroup_prog_group_desc = hitGroupDesc(material.occlusionModule(), material.occlusionProgram().entry,
                                            intersection.module, intersection.entry);
    // clang-format off
    OPTIX_CHECK_LOG(optixProgramGroupCreate( modules.Context(), &hitgroup_prog_group_desc, 1, &program_group_options, log, &sizeof_log, &m_occlusion_hit_group ));
    // clang-format on
    m_material_switched = false;
    return true;
}

// Each handle is cleared after its destruction, so a repeated call finds nothing left to do.
// createHitGroups relies on that when no groups exist yet.
void GeometryBase::destroyHitGroups() {
    // clang-format off
    if (m_radiance_hit_group) {
        OPTIX_CHECK(optixProgramGroupDestroy(m_radiance_hit_group));
        m_radiance_hit_group = nullptr;
    }
    if (m_occlusion_hit_group) {
        OPTIX_CHECK(optixProgramGroupDestroy(m_occlusion_hit_group));
        m_occlusion_hit_group = nullptr;
    }
    // clang-format on
}

// ---- Acceleration structure --------------------------------------------------------------------

void GeometryBase::freeGasOutputBuffer() {
    if (m_gas_output_buffer) {
        // clang-format off
        CUDA_CHECK(cudaFree(reinterpret_cast<void*>(m_gas_output_buffer)));
        // clang-format on
    }
    m_gas_output_buffer = 0;
    m_gas_buffer_size = 0;
}

bool GeometryBase::buildGAS(OptixDeviceContext& context, bool fetchRelocationInfo, bool releaseInputs) {
    selectDevice();
    // The old structure goes first, which makes its memory available to the new build. The price
    // is that a failed build leaves the geometry without a structure.
    freeGasOutputBuffer();
    if (m_data.count == 0)
        return true;

    // From here on, an early return or an exception releases whatever the build still owns through
    // the destructor of this local.
    GasBuild build(context, buildInput());
    // Compaction must be allowed at build time; without this flag OptiX can neither report a
    // compacted size nor compact the result.
    build.accel_options.buildFlags = OPTIX_BUILD_FLAG_ALLOW_COMPACTION | OPTIX_BUILD_FLAG_PREFER_FAST_TRACE;
    build.accel_options.operation = OPTIX_BUILD_OPERATION_BUILD;
    computeMemoryUsage(build);
    if (!allocateGasOutput(build))
        return false;
    if (allocateTempBuffer(build))
        buildCompacting(build, releaseInputs);
    else if (!buildNonCompacting(build, releaseInputs))
        return false;

    // Fetched last because compaction replaces m_gas_handle, and the info must describe the final
    // structure.
    if (fetchRelocationInfo) {
        // clang-format off
        OPTIX_CHECK(optixAccelGetRelocationInfo(context, m_gas_handle, &m_gas_info));
        // clang-format on
    }
    m_gas_dirty = false;
    return true;
}

void GeometryBase::computeMemoryUsage(GasBuild& build) {
    // The macro turns the text of the call into the failure message, so these local names are what
    // a message shows. Renaming them changes the message; the other build steps use such locals
    // for the same reason.
    OptixDeviceContext& context = build.context;
    const OptixBuildInput& build_input = build.build_input;
    const OptixAccelBuildOptions& accel_options = build.accel_options;
    OptixAccelBufferSizes& gas_buffer_sizes = build.gas_buffer_sizes;
    // clang-format off
    OPTIX_BUILD_CHECK(optixAccelComputeMemoryUsage(context, &accel_options, &build_input, 1, &gas_buffer_sizes));
    // clang-format on
}

// The slot for the compacted size follows the structure at an 8-byte boundary, as OptiX requires.
// An output size of 1001 bytes gives offset 1008 and an allocation of 1016.
bool GeometryBase::allocateGasOutput(GasBuild& build) {
    build.compactedSizeOffset = roundUpTo8(build.gas_buffer_sizes.outputSizeInBytes);
    const size_t size = build.compactedSizeOffset + 8;
    const cudaError_t error = cudaMalloc(&build.d_buffer_temp_output_gas_and_compacted_size, size);
    if (error == cudaSuccess)
        return true;
    reportAllocationFailure("Acceleration structure allocation failed: ", error, "   requested output buffer size: ",
                            size, "   aborting.");
    return false;
}

// Device memory first, mapped host memory when the device has no room. False when neither has.
bool GeometryBase::allocateTempBuffer(GasBuild& build) {
    const size_t size = build.gas_buffer_sizes.tempSizeInBytes;
    const cudaError_t deviceError = cudaMalloc(&build.d_temp_buffer_gas, size);
    if (deviceError == cudaSuccess)
        return true;
    reportAllocationFailure("Acceleration structure allocation failed on GPU: ", deviceError,
                            "   requested temp buffer size: ", size, "   trying allocate on host...");
    const cudaError_t hostError = cudaHostAlloc(&build.h_temp_buffer_gas, size, cudaHostAllocMapped);
    if (hostError != cudaSuccess) {
        // This failure does not end the build: buildGAS answers false with buildNonCompacting, and
        // the last printed line announces it.
        reportAllocationFailure("Acceleration structure allocation failed on host: ", hostError,
                                "   requested temp buffer size: ", size, nonCompactingBuildLine());
        return false;
    }
    // OptiX takes a device address for its temporary buffer, so the pinned host memory has to be
    // given one.
    mapTempBuffer(build);
    return true;
}

void GeometryBase::mapTempBuffer(GasBuild& build) {
    CUdeviceptr& d_temp_buffer_gas = build.d_temp_buffer_gas;
    void* h_temp_buffer_gas = build.h_temp_buffer_gas;
    // clang-format off
    CUDA_CHECK(cudaHostGetDevicePointer( reinterpret_cast<void**>(&d_temp_buffer_gas), reinterpret_cast<void*>(h_temp_buffer_gas), 0 ));
    // clang-format on
}

void GeometryBase::releaseTempBuffer(GasBuild& build) {
    // The host pointer tells the two cases apart. Mapped memory is released through its host
    // address, device memory through its device address, and the device address is cleared in both
    // cases.
    if (build.h_temp_buffer_gas) {
        void*& h_temp_buffer_gas = build.h_temp_buffer_gas;
        // clang-format off
        CUDA_CHECK(cudaFreeHost(h_temp_buffer_gas));
        // clang-format on
        h_temp_buffer_gas = nullptr;
    } else {
        const CUdeviceptr d_temp_buffer_gas = build.d_temp_buffer_gas;
        // clang-format off
        CUDA_CHECK(cudaFree((void*)d_temp_buffer_gas));
        // clang-format on
    }
    build.d_temp_buffer_gas = 0;
}

void GeometryBase::releaseGasOutputAllocation(GasBuild& build) {
    CUdeviceptr& d_buffer_temp_output_gas_and_compacted_size = build.d_buffer_temp_output_gas_and_compacted_size;
    // clang-format off
    CUDA_CHECK(cudaFree((void*)d_buffer_temp_output_gas_and_compacted_size));
    // clang-format on
    d_buffer_temp_output_gas_and_compacted_size = 0;
}

// Moves ownership of the output allocation to the geometry; clearing the build's variable keeps
// ~GasBuild from freeing the structure in use. The recorded size leaves out padding and slot: 1001
// for an allocation of 1016.
void GeometryBase::keepUncompacted(GasBuild& build) {
    m_gas_output_buffer = build.d_buffer_temp_output_gas_and_compacted_size;
    m_gas_buffer_size = build.gas_buffer_sizes.outputSizeInBytes;
    build.d_buffer_temp_output_gas_and_compacted_size = 0;
}

// Builds with a request for the compacted size, frees the temporary memory, then reads that size
// back. Compaction runs only if it saves something: an output of 1000 bytes with a compacted size
// of 600 is compacted, one with 1000 is kept as it is.
void GeometryBase::buildCompacting(GasBuild& build, bool releaseInputs) {
    OptixDeviceContext& context = build.context;
    const OptixBuildInput& build_input = build.build_input;
    const OptixAccelBuildOptions& accel_options = build.accel_options;
    const OptixAccelBufferSizes& gas_buffer_sizes = build.gas_buffer_sizes;
    const CUdeviceptr d_buffer_temp_output_gas_and_compacted_size = build.d_buffer_temp_output_gas_and_compacted_size;
    const CUdeviceptr d_temp_buffer_gas = build.d_temp_buffer_gas;

    OptixAccelEmitDesc emitProperty{};
    // Address of the slot behind the structure, inside the same allocation. It has to be read
    // before that allocation is released or handed on.
    emitProperty.result = d_buffer_temp_output_gas_and_compacted_size + build.compactedSizeOffset;
    emitProperty.type = OPTIX_PROPERTY_TYPE_COMPACTED_SIZE;
    // clang-format off
    OPTIX_BUILD_CHECK(optixAccelBuild(context, m_stream, &accel_options, &build_input, 1, d_temp_buffer_gas, gas_buffer_sizes.tempSizeInBytes, d_buffer_temp_output_gas_and_compacted_size, gas_buffer_sizes.outputSizeInBytes, &m_gas_handle, &emitProperty, 1 ));
    // clang-format on
    releaseTempBuffer(build);
    // The primitives are already in the built structure, so the class's inputs can go before
    // compaction asks for more memory.
    if (releaseInputs)
        releaseBuildInputs();

    size_t compacted_gas_size = 0;
    // clang-format off
    CUDA_CHECK(cudaMemcpy(&compacted_gas_size, (void*)emitProperty.result, sizeof(size_t), cudaMemcpyDeviceToHost));
    // clang-format on
    if (gas_buffer_sizes.outputSizeInBytes <= compacted_gas_size)
        keepUncompacted(build);
    else
        compact(build, compacted_gas_size);
}

// Into a buffer of exactly the compacted size; the uncompacted structure stays when that buffer
// cannot be had.
void GeometryBase::compact(GasBuild& build, size_t compacted_gas_size) {
    if (const cudaError_t error = cudaMalloc(&m_gas_output_buffer, compacted_gas_size); error != cudaSuccess) {
        // Zero marks the compacted buffer as absent until keepUncompacted puts the uncompacted
        // allocation in its place.
        m_gas_output_buffer = 0;
        reportAllocationFailure("Acceleration structure allocation failed: ", error,
                                "   requested compacted buffer size: ", compacted_gas_size,
                                "   using non-compacted structure...");
        keepUncompacted(build);
        return;
    }
    OptixDeviceContext& context = build.context;
    // clang-format off
    OPTIX_CHECK(optixAccelCompact(context, 0, m_gas_handle, m_gas_output_buffer, compacted_gas_size, &m_gas_handle));
    // clang-format on
    releaseGasOutputAllocation(build);
    // Set only after the compaction call has succeeded and the uncompacted allocation is gone;
    // relocateFrom uses this size for its copy.
    m_gas_buffer_size = compacted_gas_size;
}

// The last resort: no compaction, which needs less temporary memory, and that in mapped host
// memory, into the output buffer already allocated.
bool GeometryBase::buildNonCompacting(GasBuild& build, bool releaseInputs) {
    // With the flags changed the sizes are computed again, overwriting the earlier ones.
    // compactedSizeOffset keeps its old value, and checkOutputFits depends on that to know how
    // much was really allocated.
    build.accel_options.buildFlags = OPTIX_BUILD_FLAG_PREFER_FAST_TRACE;
    computeMemoryUsage(build);
    checkOutputFits(build);
    const size_t tempSize = build.gas_buffer_sizes.tempSizeInBytes;
    if (const cudaError_t error = cudaHostAlloc(&build.h_temp_buffer_gas, tempSize, cudaHostAllocMapped);
        error != cudaSuccess) {
        reportAllocationFailure("Acceleration structure allocation failed: ", error, "   requested temp buffer size: ",
                                tempSize, "   aborting.");
        // Nothing is left to try, so the output buffer is returned at once and buildGAS reports
        // false.
        releaseGasOutputAllocation(build);
        return false;
    }
    mapTempBuffer(build);

    OptixDeviceContext& context = build.context;
    const OptixBuildInput& build_input = build.build_input;
    const OptixAccelBuildOptions& accel_options = build.accel_options;
    const OptixAccelBufferSizes& gas_buffer_sizes = build.gas_buffer_sizes;
    const CUdeviceptr d_buffer_temp_output_gas_and_compacted_size = build.d_buffer_temp_output_gas_and_compacted_size;
    const CUdeviceptr d_temp_buffer_gas = build.d_temp_buffer_gas;
    // clang-format off
    OPTIX_BUILD_CHECK(optixAccelBuild(context, m_stream, &accel_options, &build_input, 1, d_temp_buffer_gas, gas_buffer_sizes.tempSizeInBytes, d_buffer_temp_output_gas_and_compacted_size, gas_buffer_sizes.outputSizeInBytes, &m_gas_handle, nullptr, 0 ));
    // clang-format on
    releaseTempBuffer(build);
    if (releaseInputs)
        releaseBuildInputs();
    keepUncompacted(build);
    return true;
}

// The output buffer was sized for the build with compaction; a structure without it never needs
// more, and a build that claims to is refused rather than let to write past the buffer.
void GeometryBase::checkOutputFits(const GasBuild& build) const {
    // Recomputes the size requested by allocateGasOutput. Without an emitted size the slot is free
    // for the structure too: with offset 1008, a need of 1016 bytes passes and 1017 throws.
    const size_t allocated = build.compactedSizeOffset + 8;
    if (build.gas_buffer_sizes.outputSizeInBytes <= allocated)
        return;
    std::ostringstream out;
    out << "Acceleration structure build without compaction needs " << build.gas_buffer_sizes.outputSizeInBytes
        << " output bytes, more than the " << allocated << " allocated.";
    throw sutil::Exception(out.str());
}

// Checks compatibility before freeing anything, so a refusal leaves this geometry's present
// structure untouched. The copy is asynchronous: the source's buffer must stay allocated until
// this geometry's stream has passed it.
bool GeometryBase::relocateFrom(const GeometryBase& srcGeom, OptixDeviceContext dstContext) {
    selectDevice();
    OptixAccelRelocationInfo gi = srcGeom.m_gas_info;
    int compatible = 0;
    // clang-format off
    OPTIX_CHECK(optixAccelCheckRelocationCompatibility(dstContext, &gi, &compatible));
    // clang-format on
    if (compatible != 1)
        return false;
    freeGasOutputBuffer();
    if (m_data.count == 0)
        return true;

    // Only the allocation is rounded up; the copy and the relocation use the exact size. For 1001
    // bytes, 1008 are allocated and 1001 copied.
    const size_t size = roundUpTo8(srcGeom.m_gas_buffer_size);
    if (const cudaError_t error = cudaMalloc(&m_gas_output_buffer, size); error != cudaSuccess) {
        m_gas_output_buffer = 0;
        reportAllocationFailure("Acceleration structure allocation failed: ", error, "   requested GAS buffer size: ",
                                size, "   aborting.");
        return false;
    }
    m_gas_buffer_size = srcGeom.m_gas_buffer_size;
    // clang-format off
    CUDA_CHECK(cudaMemcpyAsync( reinterpret_cast<void*>(m_gas_output_buffer), reinterpret_cast<void*>(srcGeom.m_gas_output_buffer), m_gas_buffer_size, cudaMemcpyDeviceToDevice, m_stream ));
    // Queued on the same stream as the copy, so it runs after the bytes have arrived. It makes the
    // copied structure valid at its new address and writes the handle to trace here. The two zeros
    // stand for no instance handles, which a geometry structure does not need.
    OPTIX_CHECK(optixAccelRelocate( dstContext, m_stream, &gi, 0, 0, m_gas_output_buffer, m_gas_buffer_size, &m_gas_handle ));
    // clang-format on
    m_gas_dirty = false;
    return true;
}

// ---- Buffers -----------------------------------------------------------------------------------

bool GeometryBase::defineBuffer(uint64_t bufferId, size_t elementSize) {
    // Declares a buffer, or empties one declared before with the same element size. A different
    // element size returns false and changes nothing.
    checkBufferId(bufferId);
    const auto [it, inserted] = m_buffers.try_emplace(bufferId, elementSize, m_device_idx, m_stream);
    CUDABuffer& buffer = it->second;
    if (!inserted) {
        if (buffer.elementSize() != elementSize)
            return false;
        buffer.upload(nullptr, 0);  // an upload of nothing empties the buffer and keeps its allocation
    }
    m_data.buffers[bufferId] = buffer.devicePtr();
    m_data_changed = m_buffers_changed = true;
    if (bufferId == 0)
        m_data.count = 0;
    updateColorLayout();
    return true;
}

bool GeometryBase::uploadBuffer(uint64_t bufferId, const void* data, size_t count) {
    checkBufferId(bufferId);
    const auto it = m_buffers.find(bufferId);
    if (it == m_buffers.end())
        return false;
    // Taken before the upload because publishBuffer needs the old count to tell whether it
    // changed.
    const uint32_t previousCount = m_data.count;
    try {
        // Sizes the allocation first (a size that overflows throws before anything is copied).
        it->second.upload(data, count);
    } catch (...) {
        // The data block is brought up to date even on failure; otherwise it could go on holding
        // an address and a count that the buffer no longer has.
        publishBuffer(bufferId, previousCount);  // a failed allocation leaves the buffer empty
        markUploadFailed(bufferId);
        throw;
    }
    publishBuffer(bufferId, previousCount);
    // A complete upload clears only its own bit: buffer 4 clears 1 << 4 = 16 and leaves the
    // failures of other buffers recorded.
    m_failed_uploads &= ~(1u << bufferId);
    return true;
}

// Goes by ascending id and throws at the first failure. With buffers 2 and 4 failed (bits 4 + 16 =
// 20), the message names buffer 2, and buffer 4 comes up once 2 has been uploaded.
void GeometryBase::checkUploadsComplete() const {
    for (uint64_t bufferId = 0; bufferId < kGeometryBufferCount; ++bufferId) {
        if (!(m_failed_uploads & (1u << bufferId)))
            continue;
        std::ostringstream out;
        out << "Geometry " << id() << " is not built: the upload into its buffer " << bufferId
            << " failed; upload it again.";
        throw sutil::Exception(out.str());
    }
}

void GeometryBase::publishBuffer(uint64_t bufferId, uint32_t previousCount) {
    const CUDABuffer& buffer = m_buffers.at(bufferId);
    m_buffers_changed = true;
    if (bufferId == 0) {
        m_data.count = static_cast<uint32_t>(buffer.count());
        m_data_changed = m_data.count != previousCount;
    }
    // An upload may move the buffer to a new allocation, so the address is compared and not
    // assumed to be the same.
    if (m_data.buffers[bufferId] != buffer.devicePtr()) {
        m_data.buffers[bufferId] = buffer.devicePtr();
        m_data_changed = true;
    }
    updateColorLayout();
}

void GeometryBase::updateColorLayout() {
    const CUDABuffer* colors = m_data.buffers[1] != 0 ? findBuffer(1) : nullptr;
    const CUDABuffer* primitives = findBuffer(2);
    // Counts colours by bytes, three floats each, whatever the declared element size: 4 elements
    // of 12 bytes and 12 elements of 4 bytes both give 4 colours. With 4 vertices and 2 triangles,
    // those 4 colours are per vertex; with 4 triangles they stay per primitive.
    const size_t colorCount = colors ? colors->count() * colors->elementSize() / (3 * sizeof(float)) : 0;
    const bool perVertex = indexesVertices() && colorCount != 0 && colorCount == m_data.count &&
                           colorCount != (primitives ? primitives->count() : 0);
    // Changes this one bit and carries the other flags over.
    const uint32_t flags = perVertex ? m_data.flags | GEOMETRY_COLORS_PER_VERTEX
                                     : m_data.flags & ~uint32_t(GEOMETRY_COLORS_PER_VERTEX);
    if (flags != m_data.flags) {
        m_data.flags = flags;
        m_data_changed = true;
    }
}

bool GeometryBase::freeBuffer(uint64_t bufferId) {
    const auto it = m_buffers.find(bufferId);
    if (it == m_buffers.end())
        return false;
    // Work already queued on the stream may still use the memory, so it has to finish before the
    // release.
    synchronizeStream();
    // The entry stays in the table, so a later uploadBuffer works without another defineBuffer.
    it->second.free();
    m_buffers_changed = true;
    if (bufferId == 0) {
        m_data_changed = m_data.count != 0;
        m_data.count = 0;
    }
    if (m_data.buffers[bufferId] != 0) {
        m_data.buffers[bufferId] = 0;
        m_data_changed = true;
    }
    updateColorLayout();
    return true;
}

bool GeometryBase::downloadBuffer(uint64_t bufferId, void* data) {
    const auto it = m_buffers.find(bufferId);
    if (it == m_buffers.end())
        return false;
    // Waits for uploads still queued on the stream, so that the host receives their data and not
    // older contents.
    synchronizeStream();
    it->second.download(data);
    return true;
}

// Null means undeclared; a buffer that was declared but is empty or freed is still found. Map
// entries do not move, so the pointer survives the declaration of further buffers.
const CUDABuffer* GeometryBase::findBuffer(uint64_t bufferId) const {
    const auto it = m_buffers.find(bufferId);
    return it == m_buffers.end() ? nullptr : &it->second;
}

// ---- Settings ----------------------------------------------------------------------------------

void GeometryBase::setConstColor(const float3& color) {
    // A NaN on either side compares unequal, so it counts as a change.
    const float3& current = m_data.const_color;
    if (color.x == current.x && color.y == current.y && color.z == current.z)
        return;
    m_data.const_color = color;
    m_data_changed = true;
}

void GeometryBase::setFirstEmitter(uint32_t firstEmitter) {
    if (m_data.first_emitter == firstEmitter)
        return;
    m_data.first_emitter = firstEmitter;
    m_data_changed = true;
}

bool GeometryBase::setMaterial(uint32_t materialId) {
    const bool changed = m_material_id != materialId;
    m_data_changed = changed;
    m_material_id = materialId;
    // Stays set until createHitGroups has succeeded. Switching from material 1 to 2 and back to 1
    // before that still makes new groups.
    m_material_switched = m_material_switched || changed;
    return changed;
}

}  // namespace quillray
