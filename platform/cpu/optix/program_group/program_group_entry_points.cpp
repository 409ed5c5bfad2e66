// optixProgramGroupCreate and optixProgramGroupDestroy.
#include "common/caller_log.h"
#include "common/entry_points.h"
#include "common/process_exit.h"
#include "context/context_call.h"
#include "program_group/program_group_description.h"
#include "program_group/program_group_registry.h"

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

namespace qr7cpu::optix {
namespace {

uint64_t handleValue(OptixProgramGroup handle) { return std::bit_cast<uint64_t>(handle); }

// Adapts unregisterProgramGroup to the 64-bit handles that the context's object list works with.
void releaseProgramGroup(uint64_t handle) { unregisterProgramGroup(std::bit_cast<OptixProgramGroup>(handle)); }

// Rolls back a partly finished create call. If the description at index 2 fails, the groups of
// indices 0 and 1 are withdrawn from both the registry and the context.
void destroyAll(const std::vector<OptixProgramGroup>& handles, DeviceContext& context) {
    for (const OptixProgramGroup handle : handles) {
        unregisterProgramGroup(handle);
        context.objects().remove(handleValue(handle));
    }
}

// Hands out the group's handle and records the group with its context, which releases it if
// the host destroys the context first.
bool publish(std::shared_ptr<ProgramGroup> group, std::vector<OptixProgramGroup>& handles) {
    const OptixProgramGroup handle = registerProgramGroup(group);
    // Registration comes first because the handle is the key under which the context records the
    // group. If the context refuses it, the handle must be withdrawn again, or no context would be
    // left to release it.
    if (!group->context().objects().add(handleValue(handle), releaseProgramGroup)) {
        unregisterProgramGroup(handle);  // the context was destroyed meanwhile
        return false;
    }
    handles.push_back(handle);
    return true;
}

// Sends the same line to the caller's buffer and the context's logger. Nonzero flags at index 1
// read "program group 1: program-group flags must be 0".
OptixResult reject(const DeviceContext& context, unsigned index, const ProgramGroupError& error, char* log,
                   size_t* logSize) {
    const std::string line = "program group " + std::to_string(index) + ": " + error.message;
    writeCallerLog(line, log, logSize);
    // The text goes through "%s" because it can contain an entry name from the host, whose percent
    // signs must not act as format directives.
    context.logger().log(LogLevel::Error, "COMPILER", "%s", line.c_str());
    return error.result;
}

}  // namespace

OptixResult optixProgramGroupCreate(OptixDeviceContext contextHandle, const OptixProgramGroupDesc* programDescriptions,
                                    unsigned int numProgramGroups, const OptixProgramGroupOptions* /*options*/,
                                    char* logString, size_t* logStringSize, OptixProgramGroup* programGroups) {
    std::shared_ptr<DeviceContext> context;
    const OptixResult resolved = resolveContext("optixProgramGroupCreate", contextHandle, context);
    // A null context handle is reported as an invalid value, while a non-null handle that names no
    // context keeps OPTIX_ERROR_INVALID_DEVICE_CONTEXT.
    if (resolved != OPTIX_SUCCESS)
        return resolved == OPTIX_ERROR_INVALID_DEVICE_CONTEXT && !contextHandle ? OPTIX_ERROR_INVALID_VALUE : resolved;
    if (!programDescriptions || numProgramGroups == 0 || !programGroups)
        return OPTIX_ERROR_INVALID_VALUE;
    try {
        std::vector<OptixProgramGroup> handles;
        for (unsigned index = 0; index < numProgramGroups; ++index) {
            ProgramGroupError error;
            std::shared_ptr<ProgramGroup> group = createProgramGroup(context, programDescriptions[index], error);
            if (!group) {
                // Creation is all or nothing for a rejected description: earlier groups go before
                // the error is reported.
                destroyAll(handles, *context);
                return reject(*context, index, error, logString, logStringSize);
            }
            if (!publish(std::move(group), handles)) {
                destroyAll(handles, *context);
                return OPTIX_ERROR_INVALID_DEVICE_CONTEXT;
            }
        }
        // The caller's array is written only once every group exists, so a rejected call leaves it
        // untouched.
        std::copy(handles.begin(), handles.end(), programGroups);
        writeCallerLog("", logString, logStringSize);
        return OPTIX_SUCCESS;
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

OptixResult optixProgramGroupDestroy(OptixProgramGroup handle) {
    // This reference keeps the group, and through it the context, alive after the registry drops
    // its own; the last step below still uses both.
    const std::shared_ptr<ProgramGroup> group = findProgramGroup(handle);
    if (const OptixResult fault =
            injectedFault("optixProgramGroupDestroy", group ? group->context().device() : currentDevice()))
        return fault;
    if (!group)
        return OPTIX_ERROR_INVALID_VALUE;
    // During exit the group's modules may belong to libraries already torn down.
    if (processExiting())
        return retireProgramGroup(handle) ? OPTIX_SUCCESS : OPTIX_ERROR_INVALID_VALUE;
    // When two threads destroy the same handle, only the one that gets the group back goes on to
    // update the context.
    if (!unregisterProgramGroup(handle))
        return OPTIX_ERROR_INVALID_VALUE;  // destroyed by another thread meanwhile
    // Without this the context would keep a handle that no longer names a group and try to release
    // it later.
    group->context().objects().remove(handleValue(handle));
    return OPTIX_SUCCESS;
}

}  // namespace qr7cpu::optix
