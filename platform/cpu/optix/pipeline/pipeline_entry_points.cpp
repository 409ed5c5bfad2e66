// optixPipelineCreate and optixPipelineDestroy.
#include "common/caller_log.h"
#include "common/entry_points.h"
#include "common/process_exit.h"
#include "context/context_call.h"
#include "pipeline/pipeline_registry.h"
#include "program_group/program_group_registry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <new>
#include <string>

namespace qr7cpu::optix {
namespace {

uint64_t handleValue(OptixPipeline handle) { return std::bit_cast<uint64_t>(handle); }

void releasePipeline(uint64_t handle) { unregisterPipeline(std::bit_cast<OptixPipeline>(handle)); }

std::array<const Program*, 3> programsOf(const ProgramGroup& group) {
    return {&group.entry(), &group.closestHit(), &group.intersection()};
}

// A refused creation: the reason goes to the caller's log and the context's.
OptixResult refuse(const DeviceContext& context, const std::string& reason, char* log, size_t* logSize) {
    writeCallerLog(reason, log, logSize);
    context.logger().log(LogLevel::Error, "PIPELINE", "%s", reason.c_str());
    return OPTIX_ERROR_INVALID_VALUE;
}

std::string describe(const char* format, unsigned index) {
    char text[160];
    std::snprintf(text, sizeof(text), format, index);
    return text;
}

// The groups of the list, checked: live, and created on `context` from modules of `context`.
bool collectGroups(const DeviceContext& context, const OptixProgramGroup* handles, unsigned count,
                   std::vector<Pipeline::Group>& groups, std::string& reason) {
    for (unsigned i = 0; i < count; ++i) {
        std::shared_ptr<const ProgramGroup> group = findProgramGroup(handles[i]);
        if (!group) {
            reason = describe("optixPipelineCreate: program group %u is not a live program group", i);
            return false;
        }
        const bool foreignModule = std::ranges::any_of(programsOf(*group), [&](const Program* program) {
            return program->module && &program->module->context() != &context;
        });
        if (&group->context() != &context || foreignModule) {
            reason = describe("optixPipelineCreate: program group %u belongs to another device context", i);
            return false;
        }
        groups.push_back({handles[i], std::move(group)});
    }
    return true;
}

// The modules of the groups that have a launch-parameter variable, each once.
std::vector<std::shared_ptr<const Module>> modulesWithLaunchParams(const std::vector<Pipeline::Group>& groups) {
    std::vector<std::shared_ptr<const Module>> modules;
    for (const Pipeline::Group& group : groups)
        for (const Program* program : programsOf(*group.group)) {
            const std::shared_ptr<Module>& module = program->module;
            if (module && module->launchParams().address && std::ranges::find(modules, module) == modules.end())
                modules.push_back(module);
        }
    return modules;
}

// Hands out the pipeline's handle and records it with its context, which releases it if the host
// destroys the context first.
OptixResult publish(std::shared_ptr<Pipeline> pipeline, OptixPipeline* output) {
    const OptixPipeline handle = registerPipeline(pipeline);
    if (!pipeline->context().objects().add(handleValue(handle), releasePipeline)) {
        unregisterPipeline(handle);  // the context was destroyed meanwhile
        return OPTIX_ERROR_INVALID_DEVICE_CONTEXT;
    }
    *output = handle;
    return OPTIX_SUCCESS;
}

}  // namespace

OptixResult optixPipelineCreate(OptixDeviceContext contextHandle, const OptixPipelineCompileOptions* compileOptions,
                                const OptixPipelineLinkOptions* linkOptions, const OptixProgramGroup* programGroups,
                                unsigned int numProgramGroups, char* logString, size_t* logStringSize,
                                OptixPipeline* pipeline) {
    std::shared_ptr<DeviceContext> context;
    if (const OptixResult result = resolveContext("optixPipelineCreate", contextHandle, context))
        return result == OPTIX_ERROR_INVALID_DEVICE_CONTEXT && !contextHandle ? OPTIX_ERROR_INVALID_VALUE : result;
    if (!compileOptions || !linkOptions || !pipeline || !programGroups || numProgramGroups == 0)
        return OPTIX_ERROR_INVALID_VALUE;
    if (linkOptions->maxTraceDepth > kMaxTraceDepth)
        return refuse(*context,
                      describe("optixPipelineCreate: maxTraceDepth %u exceeds the CPU device's limit of 2",
                               linkOptions->maxTraceDepth),
                      logString, logStringSize);
    try {
        std::vector<Pipeline::Group> groups;
        std::string reason;
        if (!collectGroups(*context, programGroups, numProgramGroups, groups, reason))
            return refuse(*context, reason, logString, logStringSize);
        const char* paramsName = compileOptions->pipelineLaunchParamsVariableName;
        const std::string launchParamsName = paramsName ? paramsName : "";
        std::vector<std::shared_ptr<const Module>> modules;
        if (!launchParamsName.empty())
            modules = modulesWithLaunchParams(groups);
        writeCallerLog("", logString, logStringSize);
        return publish(std::make_shared<Pipeline>(context, std::move(groups), std::move(modules), launchParamsName,
                                                  linkOptions->maxTraceDepth),
                       pipeline);
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

OptixResult optixPipelineDestroy(OptixPipeline handle) {
    const std::shared_ptr<Pipeline> pipeline = findPipeline(handle);
    if (const OptixResult fault =
            injectedFault("optixPipelineDestroy", pipeline ? pipeline->context().device() : currentDevice()))
        return fault;
    if (!pipeline)
        return OPTIX_ERROR_INVALID_VALUE;
    if (processExiting())
        return retirePipeline(handle) ? OPTIX_SUCCESS : OPTIX_ERROR_INVALID_VALUE;
    if (!unregisterPipeline(handle))
        return OPTIX_ERROR_INVALID_VALUE;  // destroyed by another thread meanwhile
    pipeline->context().objects().remove(handleValue(handle));
    return OPTIX_SUCCESS;
}

}  // namespace qr7cpu::optix
