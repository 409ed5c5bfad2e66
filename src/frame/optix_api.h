// The OptiX host functions as the render core calls them: inline wrappers over the function table
// that device discovery fills from the OptiX driver library.
#pragma once

#include "frame/gpu.h"

namespace quillray {

// Process-wide; written once while the devices are discovered, read-only afterwards.
extern OptixFunctionTable g_optixFunctionTable;

// Calls through the table with no test for an empty entry, so the table must be filled first.
inline const char* optixGetErrorName(OptixResult result) {
    return g_optixFunctionTable.optixGetErrorName(result);
}

// Gives the descriptive text, where optixGetErrorName gives the identifier; it too needs a filled
// table.
inline const char* optixGetErrorString(OptixResult result) {
    return g_optixFunctionTable.optixGetErrorString(result);
}

// `context` receives the handle; the caller must check the result before using it.
inline OptixResult optixDeviceContextCreate(CUcontext fromContext, const OptixDeviceContextOptions* options,
                                            OptixDeviceContext* context) {
    return g_optixFunctionTable.optixDeviceContextCreate(fromContext, options, context);
}

// Objects created from the context end with it, so release modules beforehand.
inline OptixResult optixDeviceContextDestroy(OptixDeviceContext context) {
    return g_optixFunctionTable.optixDeviceContextDestroy(context);
}

// Takes 0 or 1, and affects only modules compiled after the call.
inline OptixResult optixDeviceContextSetCacheEnabled(OptixDeviceContext context, int enabled) {
    return g_optixFunctionTable.optixDeviceContextSetCacheEnabled(context, enabled);
}

// Reset `logStringSize` to the capacity of `logString` before every call, because OptiX overwrites
// it with the length of the full log.
inline OptixResult optixModuleCreateFromPTX(OptixDeviceContext context,
                                            const qr7cpu::OptixModuleCompileOptions* moduleCompileOptions,
                                            const qr7cpu::OptixPipelineCompileOptions* pipelineCompileOptions,
                                            const char* PTX, size_t PTXsize, char* logString, size_t* logStringSize,
                                            OptixModule* module) {
    return g_optixFunctionTable.optixModuleCreateFromPTX(context, moduleCompileOptions, pipelineCompileOptions, PTX,
                                                         PTXsize, logString, logStringSize, module);
}

// Not before the last program group that uses the module is gone.
inline OptixResult optixModuleDestroy(OptixModule module) { return g_optixFunctionTable.optixModuleDestroy(module); }

// Supplies a ready intersection module instead of compiling PTX, hence neither source nor log
// parameters. The caller gets a module handle as from optixModuleCreateFromPTX, and its compile
// options must agree with those of the modules it is linked with.
inline OptixResult optixBuiltinISModuleGet(OptixDeviceContext context,
                                           const qr7cpu::OptixModuleCompileOptions* moduleCompileOptions,
                                           const qr7cpu::OptixPipelineCompileOptions* pipelineCompileOptions,
                                           const qr7cpu::OptixBuiltinISOptions* builtinISOptions,
                                           OptixModule* builtinModule) {
    return g_optixFunctionTable.optixBuiltinISModuleGet(context, moduleCompileOptions, pipelineCompileOptions,
                                                        builtinISOptions, builtinModule);
}

}  // namespace quillray
