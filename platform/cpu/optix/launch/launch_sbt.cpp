/*
 * Turns an application's shader binding table into calls and data pointers that a launch can use
 * directly. checkSbtLayout looks only at addresses, strides and counts and reads no record, so it
 * has to pass before LaunchSbt::resolve follows those addresses. The resolver then reads each
 * record's header, finds the program group it names, checks kind and pipeline membership, and pins
 * the group in the result. The first failure ends the work and leaves its reason in the caller's
 * string.
 */
#include "launch/launch_sbt.h"

#include "common/device_range.h"
#include "pipeline/pipeline.h"
#include "pipeline/sbt_record.h"
#include "program_group/program_group_registry.h"

#include <bit>
#include <cstdarg>
#include <cstdio>

namespace qr7cpu::optix {
namespace {

// "hit-group record 3", but "a hit group".
const char* recordName(OptixProgramGroupKind kind) {
    switch (kind) {
        case OPTIX_PROGRAM_GROUP_KIND_RAYGEN: return "ray-generation";
        case OPTIX_PROGRAM_GROUP_KIND_MISS: return "miss";
        default: return "hit-group";
    }
}

const char* groupName(OptixProgramGroupKind kind) {
    switch (kind) {
        case OPTIX_PROGRAM_GROUP_KIND_RAYGEN: return "ray-generation";
        case OPTIX_PROGRAM_GROUP_KIND_MISS: return "miss";
        default: return "hit";
    }
}

// An absent program, such as a hit group without a closest-hit program, becomes an empty
// ProgramCall instead of reaching through its module.
ProgramCall callOf(const Program& program) {
    return program ? ProgramCall{program.function, program.module->call()} : ProgramCall{};
}

}  // namespace

// Resolves the records of one table, stopping at the first that fails.
class LaunchSbt::Resolver {
public:
    Resolver(const Pipeline& pipeline, LaunchSbt& resolved, std::string& problem)
        : m_pipeline(pipeline), m_resolved(resolved), m_problem(problem) {}

    bool records(CUdeviceptr base, unsigned stride, unsigned count, OptixProgramGroupKind kind,
                 std::vector<ResolvedRecord>& records) {
        if (count == 0)
            return true;
        // The last record has to hold only its header here, not a full stride: 3 records with a
        // stride of 48 need 2 * 48 + 32 = 128 bytes. The cast keeps the product from wrapping at
        // 32 bits.
        if (!isDeviceRange(base, uint64_t(count - 1) * stride + OPTIX_SBT_RECORD_HEADER_SIZE))
            return fail(kind, 0, "the %s records at 0x%llx do not lie in device memory", recordName(kind),
                        static_cast<unsigned long long>(base));
        records.resize(count);
        for (unsigned i = 0; i < count; ++i)
            if (!record(base + uint64_t(i) * stride, kind, i, records[i]))
                return false;
        return true;
    }

    bool record(CUdeviceptr address, OptixProgramGroupKind kind, unsigned index, ResolvedRecord& resolved) {
        // Miss and hit-group records were covered by the range check over their whole table; the
        // ray-generation record comes here directly and needs its own before the header is read.
        if (kind == OPTIX_PROGRAM_GROUP_KIND_RAYGEN && !isDeviceRange(address, OPTIX_SBT_RECORD_HEADER_SIZE))
            return fail(kind, index, "the record at 0x%llx does not lie in device memory",
                        static_cast<unsigned long long>(address));
        const std::optional<SbtRecordHeader> header = readSbtRecordHeader(address);
        if (!header)
            return fail(kind, index, "no header was packed into the record");
        const auto handle = std::bit_cast<OptixProgramGroup>(header->programGroup);
        std::shared_ptr<const ProgramGroup> group = findProgramGroup(handle);
        // The lookup goes by handle value, so a record that outlived its group is caught here
        // without dereferencing the handle.
        if (!group)
            return fail(kind, index, "the record names a destroyed program group (a stale record)");
        if (group->kind() != kind)
            return fail(kind, index, "the record names a %s group", groupName(group->kind()));
        if (!m_pipeline.contains(handle))
            return fail(kind, index, "the record names a program group that is not part of the pipeline");
        // Programs see the application's data, which starts right behind the header.
        resolved.data = address + OPTIX_SBT_RECORD_HEADER_SIZE;
        if (kind == OPTIX_PROGRAM_GROUP_KIND_HITGROUP) {
            resolved.program = callOf(group->closestHit());
            resolved.intersection = callOf(group->intersection());
        } else {
            resolved.program = callOf(group->entry());
        }
        // Comes last because it moves the group away. The pin keeps the group alive as long as the
        // resolved table, even if the application destroys its handle meanwhile.
        pin(std::move(group));
        return true;
    }

private:
    // The format attribute counts the implicit this, hence 4 and 5.
    bool fail(OptixProgramGroupKind kind, unsigned index, const char* format, ...)
        __attribute__((format(printf, 4, 5))) {
        char reason[256];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(reason, sizeof(reason), format, arguments);
        va_end(arguments);
        // Holds the longest case: a prefix of at most 34 characters plus 255 of reason.
        char text[320];
        std::snprintf(text, sizeof(text), "%s record %u: %s", recordName(kind), index, reason);
        m_problem = text;
        return false;
    }

    // Consecutive records usually name the same group: pin it once.
    void pin(std::shared_ptr<const ProgramGroup> group) {
        // Compares with the last pin only, so records naming A, A, B, A leave three pins: A, B, A.
        if (m_resolved.m_pinned.empty() || m_resolved.m_pinned.back() != group)
            m_resolved.m_pinned.push_back(std::move(group));
    }

    const Pipeline& m_pipeline;
    LaunchSbt& m_resolved;
    std::string& m_problem;
};

std::unique_ptr<LaunchSbt> LaunchSbt::resolve(const Pipeline& pipeline, const OptixShaderBindingTable& sbt,
                                              std::string& problem) {
    auto resolved = std::unique_ptr<LaunchSbt>(new LaunchSbt());
    Resolver resolver(pipeline, *resolved, problem);
    // The && chain stops at the first failing table, so its message is not overwritten by a later
    // one.
    const bool complete =
        resolver.record(sbt.raygenRecord, OPTIX_PROGRAM_GROUP_KIND_RAYGEN, 0, resolved->m_raygen) &&
        resolver.records(sbt.missRecordBase, sbt.missRecordStrideInBytes, sbt.missRecordCount,
                         OPTIX_PROGRAM_GROUP_KIND_MISS, resolved->m_miss) &&
        resolver.records(sbt.hitgroupRecordBase, sbt.hitgroupRecordStrideInBytes, sbt.hitgroupRecordCount,
                         OPTIX_PROGRAM_GROUP_KIND_HITGROUP, resolved->m_hit);
    if (!complete)
        return nullptr;
    resolved->m_missCount = sbt.missRecordCount;
    resolved->m_hitCount = sbt.hitgroupRecordCount;
    return resolved;
}

bool checkSbtLayout(const OptixShaderBindingTable& sbt, std::string& problem) {
    const auto aligned = [](uint64_t value) { return value % OPTIX_SBT_RECORD_ALIGNMENT == 0; };
    const auto table = [&](const char* name, CUdeviceptr base, unsigned stride, unsigned count) {
        // An empty table passes whatever its base and stride hold, as they are never used.
        if (count == 0)
            return true;
        // A stride of 48 passes; 40 fails the alignment, and 16 or 0 is aligned but shorter than
        // the 32-byte header.
        if (base == 0 || !aligned(base) || !aligned(stride) || stride < OPTIX_SBT_RECORD_HEADER_SIZE) {
            char text[200];
            std::snprintf(text, sizeof(text),
                          "the %s records need a non-null base and a stride of at least %zu bytes, both multiples "
                          "of %zu (base 0x%llx, stride %u)",
                          name, OPTIX_SBT_RECORD_HEADER_SIZE, OPTIX_SBT_RECORD_ALIGNMENT,
                          static_cast<unsigned long long>(base), stride);
            problem = text;
            return false;
        }
        return true;
    };
    if (sbt.raygenRecord == 0 || !aligned(sbt.raygenRecord)) {
        problem = "the ray-generation record must be a non-null address aligned to 16 bytes";
        return false;
    }
    return table("miss", sbt.missRecordBase, sbt.missRecordStrideInBytes, sbt.missRecordCount) &&
           table("hit-group", sbt.hitgroupRecordBase, sbt.hitgroupRecordStrideInBytes, sbt.hitgroupRecordCount);
}

}  // namespace qr7cpu::optix
