// The OptiX host functions this library implements, as the function table holds them.
#pragma once

#include <qr7cpu/optix.h>

namespace qr7cpu::optix {

// Looks the code up in the table of error_names.cpp and never returns null: an unlisted code
// yields a fixed text. The string has static storage, so the caller must not free it.
const char* optixGetErrorName(OptixResult result);
// Same lookup and ownership as optixGetErrorName, but returns the readable description instead of
// the enumerator's spelling.
const char* optixGetErrorString(OptixResult result);

// A null fromContext means the calling thread's current device; any other value must be that
// thread's current CUDA context. The handle is written only once the context is registered.
OptixResult optixDeviceContextCreate(CUcontext fromContext, const OptixDeviceContextOptions* options,
                                     OptixDeviceContext* context);
// Also releases the objects the context owns, except during process exit, when the handle is only
// retired.
OptixResult optixDeviceContextDestroy(OptixDeviceContext context);
// Takes levels 0 to 4. A null callbackFunction silences the log whatever the level.
OptixResult optixDeviceContextSetLogCallback(OptixDeviceContext context, OptixLogCallback callbackFunction,
                                             void* callbackData, unsigned int callbackLevel);
// Accepts exactly 0 or 1; another value is an error and leaves the setting as it was.
OptixResult optixDeviceContextSetCacheEnabled(OptixDeviceContext context, int enabled);
// Writes 0 or 1 through `enabled`, and nothing when the call fails.
OptixResult optixDeviceContextGetCacheEnabled(OptixDeviceContext context, int* enabled);

// logString and logStringSize follow writeCallerLog: with *logStringSize 10 on entry, a
// 20-character log is cut to 9 characters and a NUL, and *logStringSize goes out as 21.
OptixResult optixModuleCreateFromPTX(OptixDeviceContext context, const OptixModuleCompileOptions* moduleCompileOptions,
                                     const OptixPipelineCompileOptions* pipelineCompileOptions, const char* PTX,
                                     size_t PTXsize, char* logString, size_t* logStringSize, OptixModule* module);
OptixResult optixModuleDestroy(OptixModule module);
// Takes the same two sets of compile options as optixModuleCreateFromPTX, but neither PTX nor a
// log buffer, so the signature returns no log text to the caller.
OptixResult optixBuiltinISModuleGet(OptixDeviceContext context, const OptixModuleCompileOptions* moduleCompileOptions,
                                    const OptixPipelineCompileOptions* pipelineCompileOptions,
                                    const OptixBuiltinISOptions* builtinISOptions, OptixModule* builtinModule);

// numProgramGroups is the length of the programGroups array, and the log pair is in and out as for
// module creation.
OptixResult optixPipelineCreate(OptixDeviceContext context, const OptixPipelineCompileOptions* pipelineCompileOptions,
                                const OptixPipelineLinkOptions* pipelineLinkOptions,
                                const OptixProgramGroup* programGroups, unsigned int numProgramGroups,
                                char* logString, size_t* logStringSize, OptixPipeline* pipeline);
OptixResult optixPipelineDestroy(OptixPipeline pipeline);

// Writes through a host pointer, so the caller packs the header before copying the record to
// device memory. The target needs room for OPTIX_SBT_RECORD_HEADER_SIZE bytes.
OptixResult optixSbtRecordPackHeader(OptixProgramGroup programGroup, void* sbtRecordHeaderHostPointer);
// pipelineParams is a device address, while sbt points to a host structure whose record fields are
// device addresses.
OptixResult optixLaunch(OptixPipeline pipeline, CUstream stream, CUdeviceptr pipelineParams,
                        size_t pipelineParamsSize, const OptixShaderBindingTable* sbt, unsigned int width,
                        unsigned int height, unsigned int depth);

// programGroups is an output array: it needs room for numProgramGroups handles, one for each
// description and in the same order.
OptixResult optixProgramGroupCreate(OptixDeviceContext context, const OptixProgramGroupDesc* programDescriptions,
                                    unsigned int numProgramGroups, const OptixProgramGroupOptions* options,
                                    char* logString, size_t* logStringSize, OptixProgramGroup* programGroups);
OptixResult optixProgramGroupDestroy(OptixProgramGroup programGroup);

// Comes before optixAccelBuild: the sizes it returns are what the caller allocates the temporary
// and output buffers from, so both calls should get the same options and inputs.
OptixResult optixAccelComputeMemoryUsage(OptixDeviceContext context, const OptixAccelBuildOptions* accelOptions,
                                         const OptixBuildInput* buildInputs, unsigned int numBuildInputs,
                                         OptixAccelBufferSizes* bufferSizes);
// The buffers are device addresses with explicit sizes, but buildInputs and emittedProperties are
// host arrays whose lengths are the counts beside them.
OptixResult optixAccelBuild(OptixDeviceContext context, CUstream stream, const OptixAccelBuildOptions* accelOptions,
                            const OptixBuildInput* buildInputs, unsigned int numBuildInputs, CUdeviceptr tempBuffer,
                            size_t tempBufferSizeInBytes, CUdeviceptr outputBuffer, size_t outputBufferSizeInBytes,
                            OptixTraversableHandle* outputHandle, const OptixAccelEmitDesc* emittedProperties,
                            unsigned int numEmittedProperties);
// First step of a relocation: the info it fills is the input of the compatibility check and of
// optixAccelRelocate.
OptixResult optixAccelGetRelocationInfo(OptixDeviceContext context, OptixTraversableHandle handle,
                                        OptixAccelRelocationInfo* info);
// The answer arrives in *compatible, apart from the result code, so a caller has to look at both.
OptixResult optixAccelCheckRelocationCompatibility(OptixDeviceContext context, const OptixAccelRelocationInfo* info,
                                                   int* compatible);
// Expects the structure's bytes to be at targetAccel already; the call makes the copy usable and
// returns its new handle, since the old handle still names the source.
OptixResult optixAccelRelocate(OptixDeviceContext context, CUstream stream, const OptixAccelRelocationInfo* info,
                               CUdeviceptr instanceTraversableHandles, size_t numInstanceTraversableHandles,
                               CUdeviceptr targetAccel, size_t targetAccelSizeInBytes,
                               OptixTraversableHandle* targetHandle);
// The output size comes from the compacted size that optixAccelBuild emits on request, so that
// property has to be read back before the buffer is allocated.
OptixResult optixAccelCompact(OptixDeviceContext context, CUstream stream, OptixTraversableHandle inputHandle,
                              CUdeviceptr outputBuffer, size_t outputBufferSizeInBytes,
                              OptixTraversableHandle* outputHandle);

// Denoiser calls run in order: create, compute the memory resources, set up, invoke, destroy.
OptixResult optixDenoiserCreate(OptixDeviceContext context, OptixDenoiserModelKind modelKind,
                                const OptixDenoiserOptions* options, OptixDenoiser* denoiser);
OptixResult optixDenoiserDestroy(OptixDenoiser denoiser);
// Its sizes tell the caller how large the state and scratch buffers of the next two calls must be.
OptixResult optixDenoiserComputeMemoryResources(const OptixDenoiser denoiser, unsigned int outputWidth,
                                                unsigned int outputHeight, OptixDenoiserSizes* returnSizes);
// Fills denoiserState, which the caller owns and must keep for the later optixDenoiserInvoke
// calls.
OptixResult optixDenoiserSetup(OptixDenoiser denoiser, CUstream stream, unsigned int inputWidth,
                               unsigned int inputHeight, CUdeviceptr denoiserState, size_t denoiserStateSizeInBytes,
                               CUdeviceptr scratch, size_t scratchSizeInBytes);
// guideLayer is shared by all layers, while `layers` holds numLayers entries. The input offsets
// matter for tiles, whose input carries a border that the output leaves out.
OptixResult optixDenoiserInvoke(OptixDenoiser denoiser, CUstream stream, const OptixDenoiserParams* params,
                                CUdeviceptr denoiserState, size_t denoiserStateSizeInBytes,
                                const OptixDenoiserGuideLayer* guideLayer, const OptixDenoiserLayer* layers,
                                unsigned int numLayers, unsigned int inputOffsetX, unsigned int inputOffsetY,
                                CUdeviceptr scratch, size_t scratchSizeInBytes);
// outputIntensity is a device address, so the result can be passed on to optixDenoiserInvoke
// through its parameters without a trip to the host.
OptixResult optixDenoiserComputeIntensity(OptixDenoiser denoiser, CUstream stream, const OptixImage2D* inputImage,
                                          CUdeviceptr outputIntensity, CUdeviceptr scratch,
                                          size_t scratchSizeInBytes);

}  // namespace qr7cpu::optix
