// The OptiX host functions this library implements, as the function table holds them.
#pragma once

#include <qr7cpu/optix.h>

namespace qr7cpu::optix {

const char* optixGetErrorName(OptixResult result);
const char* optixGetErrorString(OptixResult result);

OptixResult optixDeviceContextCreate(CUcontext fromContext, const OptixDeviceContextOptions* options,
                                     OptixDeviceContext* context);
OptixResult optixDeviceContextDestroy(OptixDeviceContext context);
OptixResult optixDeviceContextSetLogCallback(OptixDeviceContext context, OptixLogCallback callbackFunction,
                                             void* callbackData, unsigned int callbackLevel);
OptixResult optixDeviceContextSetCacheEnabled(OptixDeviceContext context, int enabled);
OptixResult optixDeviceContextGetCacheEnabled(OptixDeviceContext context, int* enabled);

}  // namespace qr7cpu::optix
