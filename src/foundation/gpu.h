// The seam between the render core and the GPU platform.
//
// Render-core code names CUDA and OptiX exactly as it would against NVIDIA's SDKs
// (cudaMalloc(&m_ptr, ...), optixDeviceContextCreate(...)). This header brings those names in from
// the CPU device; a build against a real GPU would replace this header and the kernel launcher,
// nothing else.
#pragma once

#include <qr7cpu/cuda.h>
#include <qr7cpu/optix.h>
#include <qr7cpu/vector_types.h>

namespace quillray {

// CUDA runtime and driver.
using qr7cpu::CUcontext;
using qr7cpu::CUdeviceptr;
using qr7cpu::CUresult;
using qr7cpu::CUstream;
using qr7cpu::cudaDeviceProp;
using qr7cpu::cudaError;
using qr7cpu::cudaError_t;
using qr7cpu::cudaMemcpyKind;
using qr7cpu::cudaStream_t;
using qr7cpu::dim3;

using qr7cpu::cudaSuccess;
using qr7cpu::cudaErrorSetOnActiveProcess;
using qr7cpu::cudaErrorInvalidDevice;
using qr7cpu::cudaErrorMemoryAllocation;
using qr7cpu::cudaMemcpyHostToHost;
using qr7cpu::cudaMemcpyHostToDevice;
using qr7cpu::cudaMemcpyDeviceToHost;
using qr7cpu::cudaMemcpyDeviceToDevice;
using qr7cpu::cudaMemcpyDefault;
using qr7cpu::cudaHostAllocPortable;
using qr7cpu::cudaHostAllocMapped;

using qr7cpu::cudaDeviceSynchronize;
using qr7cpu::cudaFree;
using qr7cpu::cudaFreeHost;
using qr7cpu::cudaGetDeviceCount;
using qr7cpu::cudaGetDeviceProperties;
using qr7cpu::cudaGetErrorString;
using qr7cpu::cudaGetLastError;
using qr7cpu::cudaHostAlloc;
using qr7cpu::cudaHostGetDevicePointer;
using qr7cpu::cudaMalloc;
using qr7cpu::cudaMemcpy;
using qr7cpu::cudaMemcpyAsync;
using qr7cpu::cudaMemset;
using qr7cpu::cudaMemsetAsync;
using qr7cpu::cudaSetDevice;
using qr7cpu::cudaStreamCreate;
using qr7cpu::cudaStreamDestroy;
using qr7cpu::cudaStreamSynchronize;
using qr7cpu::cuMemAlloc;
using qr7cpu::cuMemFree;

// OptiX types (the functions are the inline wrappers of optix_api.h).
using qr7cpu::OptixAccelRelocationInfo;
using qr7cpu::OptixDeviceContext;
using qr7cpu::OptixDeviceContextOptions;
using qr7cpu::OptixFunctionTable;
using qr7cpu::OptixModule;
using qr7cpu::OptixModuleCompileOptions;
using qr7cpu::OptixPipelineCompileOptions;
using qr7cpu::OptixPipeline;
using qr7cpu::OptixProgramGroup;
using qr7cpu::OptixResult;
using qr7cpu::OptixShaderBindingTable;
using qr7cpu::OptixTraversableHandle;
using qr7cpu::OPTIX_DEVICE_CONTEXT_VALIDATION_MODE_OFF;
using qr7cpu::OPTIX_SUCCESS;

// OptiX acceleration structures and hit program groups.
using qr7cpu::OptixAabb;
using qr7cpu::OptixAccelBufferSizes;
using qr7cpu::OptixAccelBuildOptions;
using qr7cpu::OptixAccelEmitDesc;
using qr7cpu::OptixBuildInput;
using qr7cpu::OptixPrimitiveType;
using qr7cpu::OptixProgramGroupDesc;
using qr7cpu::OptixProgramGroupOptions;
using qr7cpu::OPTIX_BUILD_FLAG_ALLOW_COMPACTION;
using qr7cpu::OPTIX_BUILD_FLAG_PREFER_FAST_TRACE;
using qr7cpu::OPTIX_BUILD_INPUT_TYPE_CURVES;
using qr7cpu::OPTIX_BUILD_INPUT_TYPE_CUSTOM_PRIMITIVES;
using qr7cpu::OPTIX_BUILD_INPUT_TYPE_TRIANGLES;
using qr7cpu::OPTIX_BUILD_OPERATION_BUILD;
using qr7cpu::OPTIX_GEOMETRY_FLAG_DISABLE_ANYHIT;
using qr7cpu::OPTIX_INDICES_FORMAT_UNSIGNED_INT3;
using qr7cpu::OPTIX_PRIMITIVE_TYPE_ROUND_CUBIC_BSPLINE;
using qr7cpu::OPTIX_PRIMITIVE_TYPE_ROUND_LINEAR;
using qr7cpu::OPTIX_PRIMITIVE_TYPE_ROUND_QUADRATIC_BSPLINE;
using qr7cpu::OPTIX_PROGRAM_GROUP_KIND_HITGROUP;
using qr7cpu::OPTIX_PROPERTY_TYPE_COMPACTED_SIZE;
using qr7cpu::OPTIX_VERTEX_FORMAT_FLOAT3;

}  // namespace quillray
