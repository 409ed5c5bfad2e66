// optixSbtRecordPackHeader.
#include "common/entry_points.h"
#include "common/injected_fault.h"
#include "pipeline/sbt_record.h"
#include "program_group/program_group_registry.h"

namespace qr7cpu::optix {

OptixResult optixSbtRecordPackHeader(OptixProgramGroup programGroup, void* sbtRecordHeaderHostPointer) {
    const std::shared_ptr<ProgramGroup> group = findProgramGroup(programGroup);
    // The group is looked up before the fault check, so an injected fault can depend on the
    // group's own device; a handle that names no group falls back to currentDevice().
    if (const OptixResult fault =
            injectedFault("optixSbtRecordPackHeader", group ? group->context().device() : currentDevice()))
        return fault;
    if (!group || !sbtRecordHeaderHostPointer)
        return OPTIX_ERROR_INVALID_VALUE;
    // The record receives the handle itself, not the group's address.
    packSbtRecordHeader(programGroup, group->kind(), sbtRecordHeaderHostPointer);
    return OPTIX_SUCCESS;
}

}  // namespace qr7cpu::optix
