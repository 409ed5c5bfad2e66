// Program groups, the pipeline and the shader binding table of one device.
#include "foundation/checks.h"
#include "foundation/optix_launch_api.h"
#include "render/path_tracer.h"

#include <cstring>
#include <vector>

namespace quillray {
namespace {

using qr7cpu::OptixProgramGroupDesc;
using qr7cpu::OptixProgramGroupOptions;

// ORed into the modules' compile options by createPipeline before it asks for a module or links,
// so the programs and the pipeline are built with the same primitive type flags.
constexpr unsigned int kAllPrimitiveTypes = 0x8000000Fu;

// OptiX wants shader binding table records on 16-byte boundaries. The alignment also rounds sizeof
// up to a multiple of 16, so records packed back to back stay aligned. buildSbt packs the header
// only; data stays zero.
struct alignas(16) RayGenRecord {
    char header[kSbtHeaderSize];
    char data[16];
};
struct alignas(16) MissRecord {
    char header[kSbtHeaderSize];
    char data[16];
};
// One record per geometry and ray type. The values are copied in when buildSbt runs, so a later
// change to a geometry's data or a material's parameters reaches the device only through another
// buildSbt.
struct alignas(16) HitGroupRecord {
    char header[kSbtHeaderSize];
    GeometryData geometry;
    MaterialParams material;
};
// The sizes and offsets must match constants that are defined outside these structs. Growing a
// member or swapping geometry and material stops the build here, instead of letting a reader pick
// up bytes at shifted offsets.
static_assert(sizeof(RayGenRecord) == kRaygenRecordSize);
static_assert(sizeof(MissRecord) == kMissRecordSize);
static_assert(sizeof(HitGroupRecord) == kHitRecordSize);
static_assert(offsetof(HitGroupRecord, geometry) == kHitRecordGeometryOffset);
static_assert(offsetof(HitGroupRecord, material) == kHitRecordMaterialOffset);

constexpr size_t raygen_record_size = sizeof(RayGenRecord);
constexpr size_t miss_record_size = sizeof(MissRecord);
constexpr size_t hitgroup_record_size = sizeof(HitGroupRecord);

}  // namespace

// Replaces the device's ray generation group from m_raygen. The old group goes first and its
// handle is nulled, so if no program is set, the throw leaves a null handle and not a dangling
// one. createPipeline destroys the pipeline before calling this, since the pipeline was linked
// from the old group.
void PathTracer::createRaygenGroup(DeviceState& state) {
    // clang-format off
    if (state.raygen_prog_group) {
        OPTIX_CHECK(optixProgramGroupDestroy(state.raygen_prog_group));
        state.raygen_prog_group = nullptr;
    }
    // clang-format on
    if (m_raygen.ptx.empty())
        throw sutil::Exception("No camera program set: call ApiSetupCamera and ApiSetCurrentCamera.");
    state.raygen_module = state.modules.getModule(m_raygen.file, m_raygen.ptx);
    OptixProgramGroupDesc raygen_prog_group_desc{};
    raygen_prog_group_desc.kind = qr7cpu::OPTIX_PROGRAM_GROUP_KIND_RAYGEN;
    raygen_prog_group_desc.flags = 0;
    raygen_prog_group_desc.raygen.module = state.raygen_module;
    // The descriptor borrows this pointer, so m_raygen.entry must stay unchanged until the create
    // call returns.
    raygen_prog_group_desc.raygen.entryFunctionName = m_raygen.entry.c_str();
    OptixProgramGroupOptions program_group_options{};
    char log[8192];
    size_t sizeof_log = sizeof(log);
    // clang-format off
    OPTIX_CHECK_LOG(optixProgramGroupCreate( state.context, &raygen_prog_group_desc, 1, &program_group_options, log, &sizeof_log, &state.raygen_prog_group ));
    // clang-format on
}

// Replaces both miss groups from m_miss: radiance rays run the configured program, occlusion rays
// get an empty group. Both old handles are nulled before the check for a missing program, so a
// throw leaves neither of them dangling.
void PathTracer::createMissGroups(DeviceState& state) {
    // clang-format off
    if (state.radiance_miss_group) {
        OPTIX_CHECK(optixProgramGroupDestroy(state.radiance_miss_group));
        state.radiance_miss_group = nullptr;
    }
    if (state.occlusion_miss_group) {
        OPTIX_CHECK(optixProgramGroupDestroy(state.occlusion_miss_group));
        state.occlusion_miss_group = nullptr;
    }
    // clang-format on
    if (m_miss.ptx.empty())
        throw sutil::Exception("No miss program set: call ApiSetMissProgram.");
    state.miss_module = state.modules.getModule(m_miss.file, m_miss.ptx);
    OptixProgramGroupDesc miss_prog_group_desc{};
    miss_prog_group_desc.kind = qr7cpu::OPTIX_PROGRAM_GROUP_KIND_MISS;
    miss_prog_group_desc.flags = 0;
    miss_prog_group_desc.miss.module = state.miss_module;
    miss_prog_group_desc.miss.entryFunctionName = m_miss.entry.c_str();
    OptixProgramGroupOptions program_group_options{};
    char log[8192];
    size_t sizeof_log = sizeof(log);
    // clang-format off
    OPTIX_CHECK_LOG(optixProgramGroupCreate( state.context, &miss_prog_group_desc, 1, &program_group_options, log, &sizeof_log, &state.radiance_miss_group ));
    // clang-format on
    // Occlusion rays that miss run no program.
    miss_prog_group_desc.miss.module = nullptr;
    // Module and entry name must be null together for OptiX to accept an empty miss group. The
    // group is still needed, because buildSbt packs a record header from it.
    miss_prog_group_desc.miss.entryFunctionName = nullptr;
    // clang-format off
    OPTIX_CHECK_LOG(optixProgramGroupCreate( state.context, &miss_prog_group_desc, 1, &program_group_options, log, &sizeof_log, &state.occlusion_miss_group ));
    // clang-format on
}

// Returns a reference into state.materials, so the caller works on the device's own material, not
// on a copy. It is valid until that entry is erased.
Material& PathTracer::materialOf(DeviceState& state, const GeometryBase& geometry) {
    const auto it = state.materials.find(geometry.materialId());
    if (it == state.materials.end())
        throw sutil::Exception("Material not found.");
    return it->second;
}

// Walks geometryOrder, as the linking and the table do, so each geometry that later supplies
// groups and records has had its hit groups created, the placeholder included.
void PathTracer::createGeometryHitGroups(DeviceState& state) {
    for (GeometryBase* geometry : geometryOrder(state))
        geometry->createHitGroups(state.modules, materialOf(state, *geometry), false);
}

void PathTracer::destroyPipeline(DeviceState& state) {
    // Runs before the early return, so createPipeline gets its device selected even when there is
    // no pipeline to destroy.
    setDevice(state);
    if (!state.pipeline)
        return;
    // clang-format off
    OPTIX_CHECK(optixPipelineDestroy(state.pipeline));
    // clang-format on
    state.modules.setUsesPrimitiveTypeFlags(0);
    // Nulled only after the destroy call succeeded; a second call then returns early.
    state.pipeline = nullptr;
}

// Rebuilds one device's pipeline in a fixed order: old pipeline, compile flags, the groups flagged
// dirty, then the link. The dirty flags are only read here, because compile calls this for each
// device in turn and the next one must see the same flags. Failures of the OptiX calls surface
// through the check macros; the return value is true whenever the end is reached.
bool PathTracer::createPipeline(DeviceState& state) {
    destroyPipeline(state);
    state.modules.setUsesPrimitiveTypeFlags(state.modules.pipelineCompileOptions().usesPrimitiveTypeFlags |
                                            kAllPrimitiveTypes);
    if (m_flags.m_hitgroups_dirty)
        createGeometryHitGroups(state);
    if (m_flags.m_raygen_dirty)
        createRaygenGroup(state);
    if (m_flags.m_miss_dirty)
        createMissGroups(state);

    // Groups that were not dirty are linked again with the handles they already have. With two
    // non-empty geometries the list holds 3 + 2 * 2 = 7 groups.
    std::vector<OptixProgramGroup> program_groups{state.raygen_prog_group, state.radiance_miss_group,
                                                  state.occlusion_miss_group};
    for (const GeometryBase* geometry : geometryOrder(state)) {
        program_groups.push_back(geometry->radianceHitGroup());
        program_groups.push_back(geometry->occlusionHitGroup());
    }
    qr7cpu::OptixPipelineLinkOptions pipeline_link_options{};
    pipeline_link_options.maxTraceDepth = 2;
    pipeline_link_options.debugLevel = qr7cpu::OPTIX_COMPILE_DEBUG_LEVEL_FULL;
    char log[8192];
    size_t sizeof_log = sizeof(log);
    // clang-format off
    OPTIX_CHECK_LOG(optixPipelineCreate( state.context, &state.modules.pipelineCompileOptions(), &pipeline_link_options, program_groups.data(), program_groups.size(), log, &sizeof_log, &state.pipeline ));
    // clang-format on
    return true;
}

// Frees and refills the device's shader binding table from the current program groups, geometry
// data and material parameters. The groups must exist by now, so compile runs it after the
// pipeline step.
void PathTracer::buildSbt(DeviceState& state) {
    setDevice(state);
    // The table never names a released record, even when a later step fails.
    // clang-format off
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.sbt.raygenRecord)));
    state.sbt.raygenRecord = 0;
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.sbt.missRecordBase)));
    state.sbt.missRecordBase = 0;
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.sbt.hitgroupRecordBase)));
    state.sbt.hitgroupRecordBase = 0;
    // Stays zero until the very end, so a failure in between leaves a table that announces no hit
    // records.
    state.sbt.hitgroupRecordCount = 0;

    CUdeviceptr d_raygen_record = 0;
    CUDA_CHECK(cudaMalloc(reinterpret_cast<void**>(&d_raygen_record), raygen_record_size));
    // Stored before the record is filled: if packing or copying fails, the next buildSbt still
    // finds the allocation and frees it.
    state.sbt.raygenRecord = d_raygen_record;
    RayGenRecord rg_sbt{};
    OPTIX_CHECK(optixSbtRecordPackHeader(state.raygen_prog_group, &rg_sbt));
    CUDA_CHECK(cudaMemcpy( reinterpret_cast<void*>(d_raygen_record), &rg_sbt, raygen_record_size, cudaMemcpyHostToDevice ));

    CUdeviceptr d_miss_records = 0;
    CUDA_CHECK(cudaMalloc(reinterpret_cast<void**>(&d_miss_records), miss_record_size * RAY_TYPE_COUNT));
    state.sbt.missRecordBase = d_miss_records;
    MissRecord ms_sbt[RAY_TYPE_COUNT]{};
    // The index is the ray type: 0 for radiance, 1 for occlusion. Swapping the two would make
    // occlusion rays that miss run the radiance miss program.
    OPTIX_CHECK(optixSbtRecordPackHeader(state.radiance_miss_group, &ms_sbt[0]));
    OPTIX_CHECK(optixSbtRecordPackHeader(state.occlusion_miss_group, &ms_sbt[1]));
    CUDA_CHECK(cudaMemcpy( reinterpret_cast<void*>(d_miss_records), ms_sbt, miss_record_size * RAY_TYPE_COUNT, cudaMemcpyHostToDevice ));

    std::vector<HitGroupRecord> hitgroup_records;
    // Geometry i gets records 2i (radiance) and 2i + 1 (occlusion). With three geometries there
    // are six records, and the occlusion record of the last one is number 5.
    for (const GeometryBase* g : geometryOrder(state)) {
        const GeometryBase& geo = *g;
        HitGroupRecord rec{};
        OPTIX_CHECK(optixSbtRecordPackHeader(geo.radianceHitGroup(), &rec));
        rec.geometry = geo.data();
        // Unlike materialOf, a missing material surfaces here as std::out_of_range.
        rec.material = state.materials.at(geo.materialId()).params();
        hitgroup_records.push_back(rec);
        // Only the header is packed again; geometry and material stay in rec, so both ray types
        // see the same data.
        OPTIX_CHECK(optixSbtRecordPackHeader(geo.occlusionHitGroup(), &rec));
        hitgroup_records.push_back(rec);
    }
    CUdeviceptr d_hitgroup_records = 0;
    // The size is never zero, since geometryOrder returns at least the placeholder.
    CUDA_CHECK(cudaMalloc( reinterpret_cast<void**>(&d_hitgroup_records), hitgroup_record_size * hitgroup_records.size() ));
    state.sbt.hitgroupRecordBase = d_hitgroup_records;
    CUDA_CHECK(cudaMemcpy( reinterpret_cast<void*>(d_hitgroup_records), hitgroup_records.data(), hitgroup_record_size * hitgroup_records.size(), cudaMemcpyHostToDevice ));
    // clang-format on

    state.sbt.exceptionRecord = 0;
    // The stride is the full record size, matching the host arrays, which were copied as one block
    // without gaps.
    state.sbt.missRecordStrideInBytes = static_cast<unsigned int>(miss_record_size);
    state.sbt.missRecordCount = RAY_TYPE_COUNT;
    state.sbt.hitgroupRecordStrideInBytes = static_cast<unsigned int>(hitgroup_record_size);
    state.sbt.hitgroupRecordCount = static_cast<unsigned int>(hitgroup_records.size());
    state.sbt.callablesRecordBase = 0;
    state.sbt.callablesRecordStrideInBytes = 0;
    state.sbt.callablesRecordCount = 0;
}

}  // namespace quillray
