// The OptiX host functions this library implements, as the function table holds them.
#pragma once

#include <qr7cpu/optix.h>

namespace qr7cpu::optix {

// These are reached through function pointers in the table, so each return type and parameter list
// has to match the pointer type of its entry.
const char* optixGetErrorName(OptixResult result);
const char* optixGetErrorString(OptixResult result);

OptixResult optixDeviceContextCreate(CUcontext fromContext, const OptixDeviceContextOptions* options,
                                     OptixDeviceContext* context);
OptixResult optixDeviceContextDestroy(OptixDeviceContext context);
// By the OptiX contract callbackLevel is a threshold: with 2 the callback gets fatal errors (1)
// and errors (2), but no warnings (3).
OptixResult optixDeviceContextSetLogCallback(OptixDeviceContext context, OptixLogCallback callbackFunction,
                                             void* callbackData, unsigned int callbackLevel);
OptixResult optixDeviceContextSetCacheEnabled(OptixDeviceContext context, int enabled);
OptixResult optixDeviceContextGetCacheEnabled(OptixDeviceContext context, int* enabled);

// By the OptiX contract logStringSize goes both ways: the caller passes in the capacity of
// logString and reads back the size the whole log needs, so a result above the capacity means the
// text was cut.
OptixResult optixModuleCreateFromPTX(OptixDeviceContext context, const OptixModuleCompileOptions* moduleCompileOptions,
                                     const OptixPipelineCompileOptions* pipelineCompileOptions, const char* PTX,
                                     size_t PTXsize, char* logString, size_t* logStringSize, OptixModule* module);
OptixResult optixModuleDestroy(OptixModule module);
OptixResult optixBuiltinISModuleGet(OptixDeviceContext context, const OptixModuleCompileOptions* moduleCompileOptions,
                                    const OptixPipelineCompileOptions* pipelineCompileOptions,
                                    const OptixBuiltinISOptions* builtinISOptions, OptixModule* builtinModule);

}  // namespace qr7cpu::optix
