// The OptiX host functions as the render core calls them: inline wrappers over the function table
// that device discovery fills from the OptiX driver library.
#pragma once

#include "foundation/gpu.h"

namespace quillray {

// Process-wide; written once while the devices are discovered, read-only afterwards.
extern OptixFunctionTable g_optixFunctionTable;

// The table entry must be filled before this call: sutil::Exception::resultName tests it for null
// first and otherwise uses its own fixed names.
inline const char* optixGetErrorName(OptixResult result) {
    return g_optixFunctionTable.optixGetErrorName(result);
}

// Unlike the name lookup in sutil::Exception, this one has no fallback for an entry that is not
// filled, so it may be called only once the table is loaded.
inline const char* optixGetErrorString(OptixResult result) {
    return g_optixFunctionTable.optixGetErrorString(result);
}

// The new handle comes back through `context`. Failure shows only in the returned OptixResult: the
// wrappers in this header neither check a result nor throw, so each caller has to.
inline OptixResult optixDeviceContextCreate(CUcontext fromContext, const OptixDeviceContextOptions* options,
                                            OptixDeviceContext* context) {
    return g_optixFunctionTable.optixDeviceContextCreate(fromContext, options, context);
}

// Comes last in a teardown: modules, program groups and denoisers created from the context do not
// outlive it, so their handles must not be used or destroyed afterwards.
inline OptixResult optixDeviceContextDestroy(OptixDeviceContext context) {
    return g_optixFunctionTable.optixDeviceContextDestroy(context);
}

// `enabled` is a flag held in an int, 0 for off and 1 for on. The cache stores compiled modules,
// so the setting has to be made before the modules it should affect are created.
inline OptixResult optixDeviceContextSetCacheEnabled(OptixDeviceContext context, int enabled) {
    return g_optixFunctionTable.optixDeviceContextSetCacheEnabled(context, enabled);
}

// `logStringSize` is both input and output: it holds the capacity of `logString` going in and the
// length of the full log coming out. With a capacity of 2048 and 3000 coming back, the log was
// cut. Set it again before reusing the variable for another call.
inline OptixResult optixModuleCreateFromPTX(OptixDeviceContext context,
                                            const qr7cpu::OptixModuleCompileOptions* moduleCompileOptions,
                                            const qr7cpu::OptixPipelineCompileOptions* pipelineCompileOptions,
                                            const char* PTX, size_t PTXsize, char* logString, size_t* logStringSize,
                                            OptixModule* module) {
    return g_optixFunctionTable.optixModuleCreateFromPTX(context, moduleCompileOptions, pipelineCompileOptions, PTX,
                                                         PTXsize, logString, logStringSize, module);
}

// A module has to stay alive as long as a program group refers to it, so destroy the groups first.
inline OptixResult optixModuleDestroy(OptixModule module) { return g_optixFunctionTable.optixModuleDestroy(module); }

// Yields OptiX's own intersection program for a built-in primitive type such as the round curves,
// chosen by `builtinISOptions`. Pass the same pipeline compile options as for the other modules of
// the pipeline, or they will not link together. There is no log here, so the result is all a
// caller learns of a failure.
inline OptixResult optixBuiltinISModuleGet(OptixDeviceContext context,
                                           const qr7cpu::OptixModuleCompileOptions* moduleCompileOptions,
                                           const qr7cpu::OptixPipelineCompileOptions* pipelineCompileOptions,
                                           const qr7cpu::OptixBuiltinISOptions* builtinISOptions,
                                           OptixModule* builtinModule) {
    return g_optixFunctionTable.optixBuiltinISModuleGet(context, moduleCompileOptions, pipelineCompileOptions,
                                                        builtinISOptions, builtinModule);
}

// Creates several groups in one call: `programGroups` must have room for `numProgramGroups`
// handles, written in the order of the descriptions. Three descriptions give three handles, but
// share a single log, whose size is input and output as in optixModuleCreateFromPTX.
inline OptixResult optixProgramGroupCreate(OptixDeviceContext context, const OptixProgramGroupDesc* programDescriptions,
                                           unsigned int numProgramGroups, const OptixProgramGroupOptions* options,
                                           char* logString, size_t* logStringSize, OptixProgramGroup* programGroups) {
    return g_optixFunctionTable.optixProgramGroupCreate(context, programDescriptions, numProgramGroups, options,
                                                        logString, logStringSize, programGroups);
}

// Takes a single group, while creation fills a whole array, so an array of three groups needs
// three calls.
inline OptixResult optixProgramGroupDestroy(OptixProgramGroup programGroup) {
    return g_optixFunctionTable.optixProgramGroupDestroy(programGroup);
}

// Comes before optixAccelBuild, as the sizes it reports are those to allocate for the temporary
// and output buffers. Give both calls the same options and build inputs, or the sizes do not apply
// to the build.
inline OptixResult optixAccelComputeMemoryUsage(OptixDeviceContext context, const OptixAccelBuildOptions* accelOptions,
                                                const OptixBuildInput* buildInputs, unsigned int numBuildInputs,
                                                OptixAccelBufferSizes* bufferSizes) {
    return g_optixFunctionTable.optixAccelComputeMemoryUsage(context, accelOptions, buildInputs, numBuildInputs,
                                                             bufferSizes);
}

// The build is queued on `stream`, so the temporary buffer may be freed only after the stream has
// finished with it. The output buffer holds the structure itself and must live as long as
// `outputHandle` is traced. A compacted size asked for through `emittedProperties` is likewise
// valid only after the stream is synchronized.
inline OptixResult optixAccelBuild(OptixDeviceContext context, CUstream stream, const OptixAccelBuildOptions* accelOptions,
                                   const OptixBuildInput* buildInputs, unsigned int numBuildInputs,
                                   CUdeviceptr tempBuffer, size_t tempBufferSizeInBytes, CUdeviceptr outputBuffer,
                                   size_t outputBufferSizeInBytes, OptixTraversableHandle* outputHandle,
                                   const OptixAccelEmitDesc* emittedProperties, unsigned int numEmittedProperties) {
    return g_optixFunctionTable.optixAccelBuild(context, stream, accelOptions, buildInputs, numBuildInputs, tempBuffer,
                                                tempBufferSizeInBytes, outputBuffer, outputBufferSizeInBytes,
                                                outputHandle, emittedProperties, numEmittedProperties);
}

// Needs an input built with OPTIX_BUILD_FLAG_ALLOW_COMPACTION and an output buffer of the
// compacted size which that build emitted. Use the new handle from then on; the old buffer can be
// freed once the stream has completed the copy.
inline OptixResult optixAccelCompact(OptixDeviceContext context, CUstream stream, OptixTraversableHandle inputHandle,
                                     CUdeviceptr outputBuffer, size_t outputBufferSizeInBytes,
                                     OptixTraversableHandle* outputHandle) {
    return g_optixFunctionTable.optixAccelCompact(context, stream, inputHandle, outputBuffer, outputBufferSizeInBytes,
                                                  outputHandle);
}

// First step of moving a structure: the info describes the source and is what the compatibility
// check and the relocation take.
inline OptixResult optixAccelGetRelocationInfo(OptixDeviceContext context, OptixTraversableHandle handle,
                                               OptixAccelRelocationInfo* info) {
    return g_optixFunctionTable.optixAccelGetRelocationInfo(context, handle, info);
}

// Two answers come back: the OptixResult says whether the check ran, `compatible` whether the
// structure can be used with `context`. Read the second only if the first is OPTIX_SUCCESS.
inline OptixResult optixAccelCheckRelocationCompatibility(OptixDeviceContext context,
                                                          const OptixAccelRelocationInfo* info, int* compatible) {
    return g_optixFunctionTable.optixAccelCheckRelocationCompatibility(context, info, compatible);
}

// Does not copy the structure: its bytes must already be in `targetAccel`, where this call adjusts
// them to their new address and returns a new handle. The instance handles matter only for a
// structure built over instances.
inline OptixResult optixAccelRelocate(OptixDeviceContext context, CUstream stream, const OptixAccelRelocationInfo* info,
                                      CUdeviceptr instanceTraversableHandles, size_t numInstanceTraversableHandles,
                                      CUdeviceptr targetAccel, size_t targetAccelSizeInBytes,
                                      OptixTraversableHandle* targetHandle) {
    return g_optixFunctionTable.optixAccelRelocate(context, stream, info, instanceTraversableHandles,
                                                   numInstanceTraversableHandles, targetAccel, targetAccelSizeInBytes,
                                                   targetHandle);
}

// The AI denoiser.
using qr7cpu::OptixDenoiser;
using qr7cpu::OptixDenoiserGuideLayer;
using qr7cpu::OptixDenoiserLayer;
using qr7cpu::OptixDenoiserModelKind;
using qr7cpu::OptixDenoiserOptions;
using qr7cpu::OptixDenoiserParams;
using qr7cpu::OptixDenoiserSizes;
using qr7cpu::OptixImage2D;
using qr7cpu::OPTIX_DENOISER_ALPHA_MODE_COPY;
using qr7cpu::OPTIX_DENOISER_MODEL_KIND_LDR;
using qr7cpu::OPTIX_PIXEL_FORMAT_FLOAT4;

// Start of a fixed order: create, compute the memory sizes, allocate state and scratch, set up,
// then invoke.
inline OptixResult optixDenoiserCreate(OptixDeviceContext context, OptixDenoiserModelKind modelKind,
                                       const OptixDenoiserOptions* options, OptixDenoiser* denoiser) {
    return g_optixFunctionTable.optixDenoiserCreate(context, modelKind, options, denoiser);
}

// The state and scratch buffers belong to the caller and are not released here.
inline OptixResult optixDenoiserDestroy(OptixDenoiser denoiser) {
    return g_optixFunctionTable.optixDenoiserDestroy(denoiser);
}

// The sizes depend on the output dimensions, so a larger image needs a new query and, where they
// grow, new buffers.
inline OptixResult optixDenoiserComputeMemoryResources(const OptixDenoiser denoiser, unsigned int outputWidth,
                                                       unsigned int outputHeight, OptixDenoiserSizes* returnSizes) {
    return g_optixFunctionTable.optixDenoiserComputeMemoryResources(denoiser, outputWidth, outputHeight, returnSizes);
}

// Initializes the state buffer for the given input dimensions. It must precede
// optixDenoiserInvoke, which reads that state, and be repeated when the state buffer is replaced
// or the input outgrows these dimensions.
inline OptixResult optixDenoiserSetup(OptixDenoiser denoiser, CUstream stream, unsigned int inputWidth,
                                      unsigned int inputHeight, CUdeviceptr denoiserState,
                                      size_t denoiserStateSizeInBytes, CUdeviceptr scratch, size_t scratchSizeInBytes) {
    return g_optixFunctionTable.optixDenoiserSetup(denoiser, stream, inputWidth, inputHeight, denoiserState,
                                                   denoiserStateSizeInBytes, scratch, scratchSizeInBytes);
}

// Pass the state buffer prepared by optixDenoiserSetup. The input offsets are for tiled images and
// are 0 when the whole image is denoised at once. Work is queued on `stream`, so the images and
// both buffers must stay allocated until it completes.
inline OptixResult optixDenoiserInvoke(OptixDenoiser denoiser, CUstream stream, const OptixDenoiserParams* params,
                                       CUdeviceptr denoiserState, size_t denoiserStateSizeInBytes,
                                       const OptixDenoiserGuideLayer* guideLayer, const OptixDenoiserLayer* layers,
                                       unsigned int numLayers, unsigned int inputOffsetX, unsigned int inputOffsetY,
                                       CUdeviceptr scratch, size_t scratchSizeInBytes) {
    return g_optixFunctionTable.optixDenoiserInvoke(denoiser, stream, params, denoiserState, denoiserStateSizeInBytes,
                                                    guideLayer, layers, numLayers, inputOffsetX, inputOffsetY,
                                                    scratch, scratchSizeInBytes);
}

// Writes one float to device memory at `outputIntensity`, which the parameters of a later
// optixDenoiserInvoke can point to. Run both on the same stream so that the value is ready when it
// is read.
inline OptixResult optixDenoiserComputeIntensity(OptixDenoiser denoiser, CUstream stream,
                                                 const OptixImage2D* inputImage, CUdeviceptr outputIntensity,
                                                 CUdeviceptr scratch, size_t scratchSizeInBytes) {
    return g_optixFunctionTable.optixDenoiserComputeIntensity(denoiser, stream, inputImage, outputIntensity, scratch,
                                                              scratchSizeInBytes);
}

}  // namespace quillray
