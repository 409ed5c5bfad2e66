// optixModuleCreateFromPTX, optixModuleDestroy and optixBuiltinISModuleGet.
#include "common/caller_log.h"
#include "common/entry_points.h"
#include "common/process_exit.h"
#include "context/context_call.h"
#include "module/module_loader.h"
#include "module/module_registry.h"

#include <bit>
#include <new>

namespace qr7cpu::optix {
namespace {

uint64_t handleValue(OptixModule handle) { return std::bit_cast<uint64_t>(handle); }

void releaseModule(uint64_t handle) { unregisterModule(std::bit_cast<OptixModule>(handle)); }

// As resolveContext, except that a null context is an invalid argument rather than an invalid
// context.
OptixResult resolveModuleContext(const char* call, OptixDeviceContext handle, std::shared_ptr<DeviceContext>& context) {
    const OptixResult result = resolveContext(call, handle, context);
    return result == OPTIX_ERROR_INVALID_DEVICE_CONTEXT && !handle ? OPTIX_ERROR_INVALID_VALUE : result;
}

// Hands out the module's handle and records the module with its context, which releases it if
// the host destroys the context first.
OptixResult publish(std::shared_ptr<Module> module, OptixModule* output) {
    const OptixModule handle = registerModule(module);
    if (!module->context().objects().add(handleValue(handle), releaseModule)) {
        unregisterModule(handle);  // the context was destroyed meanwhile
        return OPTIX_ERROR_INVALID_DEVICE_CONTEXT;
    }
    *output = handle;
    return OPTIX_SUCCESS;
}

OptixResult reject(const DeviceContext& context, const ModuleError& error, char* log, size_t* logSize) {
    writeCallerLog(error.message, log, logSize);
    context.logger().log(LogLevel::Error, "COMPILER", "%s", error.message.c_str());
    return error.result;
}

bool hasBuiltinIntersection(OptixPrimitiveType type) {
    return type == OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR || type == OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE ||
           type == OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE;
}

}  // namespace

OptixResult optixModuleCreateFromPTX(OptixDeviceContext contextHandle,
                                     const OptixModuleCompileOptions* moduleCompileOptions,
                                     const OptixPipelineCompileOptions* pipelineCompileOptions, const char* PTX,
                                     size_t PTXsize, char* logString, size_t* logStringSize, OptixModule* module) {
    std::shared_ptr<DeviceContext> context;
    if (const OptixResult result = resolveModuleContext("optixModuleCreateFromPTX", contextHandle, context))
        return result;
    if (!moduleCompileOptions || !pipelineCompileOptions || !module || (!PTX && PTXsize))
        return OPTIX_ERROR_INVALID_VALUE;
    try {
        const std::span image(reinterpret_cast<const unsigned char*>(PTX), PTXsize);
        ModuleError error;
        std::shared_ptr<Module> created =
            loadModule(context, image, pipelineCompileOptions->pipelineLaunchParamsVariableName, error);
        if (!created)
            return reject(*context, error, logString, logStringSize);
        writeCallerLog("", logString, logStringSize);
        return publish(std::move(created), module);
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

OptixResult optixModuleDestroy(OptixModule handle) {
    const std::shared_ptr<Module> module = findModule(handle);
    if (const OptixResult fault =
            injectedFault("optixModuleDestroy", module ? module->context().device() : currentDevice()))
        return fault;
    if (!module)
        return OPTIX_ERROR_INVALID_VALUE;
    // During exit the module's code may belong to libraries already torn down.
    if (processExiting())
        return retireModule(handle) ? OPTIX_SUCCESS : OPTIX_ERROR_INVALID_VALUE;
    if (!unregisterModule(handle))
        return OPTIX_ERROR_INVALID_VALUE;  // destroyed by another thread meanwhile
    module->context().objects().remove(handleValue(handle));
    return OPTIX_SUCCESS;
}

OptixResult optixBuiltinISModuleGet(OptixDeviceContext contextHandle,
                                    const OptixModuleCompileOptions* moduleCompileOptions,
                                    const OptixPipelineCompileOptions* pipelineCompileOptions,
                                    const OptixBuiltinISOptions* builtinISOptions, OptixModule* builtinModule) {
    std::shared_ptr<DeviceContext> context;
    if (const OptixResult result = resolveModuleContext("optixBuiltinISModuleGet", contextHandle, context))
        return result;
    if (!moduleCompileOptions || !pipelineCompileOptions || !builtinISOptions || !builtinModule)
        return OPTIX_ERROR_INVALID_VALUE;
    const OptixPrimitiveType type = builtinISOptions->builtinISModuleType;
    if (!hasBuiltinIntersection(type)) {
        context->logger().log(LogLevel::Error, "COMPILER",
                              "optixBuiltinISModuleGet: primitive type 0x%x has no built-in intersection module; "
                              "there are built-in modules for round linear, round quadratic B-spline and round "
                              "cubic B-spline curves",
                              static_cast<unsigned>(type));
        return OPTIX_ERROR_INVALID_VALUE;
    }
    try {
        return publish(std::make_shared<Module>(context, type), builtinModule);
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

}  // namespace qr7cpu::optix
