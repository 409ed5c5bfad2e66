// The OptiX host functions for pipelines, shader-binding-table headers and launches, as inline
// wrappers over the function table (see optix_api.h).
#pragma once

#include "foundation/optix_api.h"

namespace quillray {

// The compile options must be those the modules were created with. `logStringSize` is the capacity
// going in and the full log length coming out.
inline OptixResult optixPipelineCreate(OptixDeviceContext context,
                                       const qr7cpu::OptixPipelineCompileOptions* pipelineCompileOptions,
                                       const qr7cpu::OptixPipelineLinkOptions* pipelineLinkOptions,
                                       const OptixProgramGroup* programGroups, unsigned int numProgramGroups,
                                       char* logString, size_t* logStringSize, OptixPipeline* pipeline) {
    return g_optixFunctionTable.optixPipelineCreate(context, pipelineCompileOptions, pipelineLinkOptions,
                                                    programGroups, numProgramGroups, logString, logStringSize,
                                                    pipeline);
}

// Wait for launches that use the pipeline to finish before destroying it.
inline OptixResult optixPipelineDestroy(OptixPipeline pipeline) {
    return g_optixFunctionTable.optixPipelineDestroy(pipeline);
}

// Fills only the header at the start of a host-side record, so it has to run before the record is
// copied to the device.
inline OptixResult optixSbtRecordPackHeader(OptixProgramGroup programGroup, void* sbtRecordHeaderHostPointer) {
    return g_optixFunctionTable.optixSbtRecordPackHeader(programGroup, sbtRecordHeaderHostPointer);
}

// Returns once the launch is queued: parameters, binding table and output buffers must stay valid
// until `stream` is synchronized. The program runs width * height * depth times, so a flat image
// takes a depth of 1.
inline OptixResult optixLaunch(OptixPipeline pipeline, CUstream stream, CUdeviceptr pipelineParams,
                               size_t pipelineParamsSize, const OptixShaderBindingTable* sbt, unsigned int width,
                               unsigned int height, unsigned int depth) {
    return g_optixFunctionTable.optixLaunch(pipeline, stream, pipelineParams, pipelineParamsSize, sbt, width, height,
                                            depth);
}

}  // namespace quillray
