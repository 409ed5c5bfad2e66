// The CUDA runtime and driver API as implemented by the CPU device (libqr7cuda.so).
//
// Everything lives in namespace qr7cpu so that a process which also loads NVIDIA's CUDA
// libraries sees no clashing symbols. The library reaches these names through its seam header
// (src/foundation/gpu.h), so its source reads like ordinary CUDA code.
//
// Semantics: device memory is 256-byte aligned host memory; streams execute work when it is
// enqueued, so every *Async call has completed when it returns; a failing call returns its code
// and records it as the calling thread's last error.
#pragma once

#include <cstddef>
#include <cstdint>

#define QR7CPU_API __attribute__((visibility("default")))

namespace qr7cpu {

enum cudaError : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorDeviceUninitialized = 201,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorIllegalAddress = 700,
    cudaErrorSetOnActiveProcess = 708,
    cudaErrorLaunchFailure = 719,
    cudaErrorNotSupported = 801,
    cudaErrorUnknown = 999,
};
using cudaError_t = cudaError;

// The driver API's result type shares the runtime's numbering for every code used here.
enum cudaError_enum : int {
    CUDA_SUCCESS = 0,
    CUDA_ERROR_INVALID_VALUE = 1,
    CUDA_ERROR_OUT_OF_MEMORY = 2,
    CUDA_ERROR_NOT_INITIALIZED = 3,
    CUDA_ERROR_NO_DEVICE = 100,
    CUDA_ERROR_INVALID_DEVICE = 101,
    CUDA_ERROR_INVALID_CONTEXT = 201,
};
using CUresult = cudaError_enum;

using CUdeviceptr = unsigned long long;
using CUcontext = struct CUctx_st*;
using cudaStream_t = struct CUstream_st*;
using CUstream = cudaStream_t;

enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

enum cudaHostAllocFlags : unsigned {
    cudaHostAllocDefault = 0,
    cudaHostAllocPortable = 1,
    cudaHostAllocMapped = 2,
};

struct cudaDeviceProp {
    char name[256];
    size_t totalGlobalMem;
    int major;
    int minor;
    int multiProcessorCount;
    int maxThreadsPerBlock;
    int warpSize;
    int canMapHostMemory;
    int unifiedAddressing;
    int pciDomainID;
    int pciBusID;
    int pciDeviceID;
};

struct dim3 {
    unsigned x = 1, y = 1, z = 1;
    constexpr dim3(unsigned vx = 1, unsigned vy = 1, unsigned vz = 1) : x(vx), y(vy), z(vz) {}
};

// Runtime API.
QR7CPU_API cudaError_t cudaGetDeviceCount(int* count);
QR7CPU_API cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
QR7CPU_API cudaError_t cudaSetDevice(int device);
QR7CPU_API cudaError_t cudaGetDevice(int* device);

QR7CPU_API cudaError_t cudaMalloc(void** devPtr, size_t size);
QR7CPU_API cudaError_t cudaFree(void* devPtr);
QR7CPU_API cudaError_t cudaHostAlloc(void** hostPtr, size_t size, unsigned int flags);
QR7CPU_API cudaError_t cudaHostGetDevicePointer(void** devPtr, void* hostPtr, unsigned int flags);
QR7CPU_API cudaError_t cudaFreeHost(void* hostPtr);

QR7CPU_API cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
QR7CPU_API cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                                       cudaStream_t stream);
QR7CPU_API cudaError_t cudaMemset(void* devPtr, int value, size_t count);
QR7CPU_API cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream);

QR7CPU_API cudaError_t cudaStreamCreate(cudaStream_t* stream);
QR7CPU_API cudaError_t cudaStreamDestroy(cudaStream_t stream);
QR7CPU_API cudaError_t cudaStreamSynchronize(cudaStream_t stream);
QR7CPU_API cudaError_t cudaDeviceSynchronize();

QR7CPU_API cudaError_t cudaGetLastError();
QR7CPU_API cudaError_t cudaPeekAtLastError();
QR7CPU_API const char* cudaGetErrorString(cudaError_t error);
QR7CPU_API const char* cudaGetErrorName(cudaError_t error);

// Driver API.
QR7CPU_API CUresult cuMemAlloc(CUdeviceptr* dptr, size_t bytesize);
QR7CPU_API CUresult cuMemFree(CUdeviceptr dptr);
QR7CPU_API CUresult cuCtxGetCurrent(CUcontext* pctx);

// Typed overloads, as CUDA's own headers offer them, so that call sites need no casts.
template <class T>
inline cudaError_t cudaMalloc(T** devPtr, size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
inline cudaError_t cudaMalloc(CUdeviceptr* devPtr, size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
inline cudaError_t cudaFree(CUdeviceptr devPtr) { return cudaFree(reinterpret_cast<void*>(devPtr)); }
template <class T>
inline cudaError_t cudaHostAlloc(T** hostPtr, size_t size, unsigned int flags) {
    return cudaHostAlloc(reinterpret_cast<void**>(hostPtr), size, flags);
}
template <class T>
inline cudaError_t cudaHostGetDevicePointer(T** devPtr, void* hostPtr, unsigned int flags) {
    return cudaHostGetDevicePointer(reinterpret_cast<void**>(devPtr), hostPtr, flags);
}
inline cudaError_t cudaMemcpy(CUdeviceptr dst, const void* src, size_t count, cudaMemcpyKind kind) {
    return cudaMemcpy(reinterpret_cast<void*>(dst), src, count, kind);
}
inline cudaError_t cudaMemcpy(void* dst, CUdeviceptr src, size_t count, cudaMemcpyKind kind) {
    return cudaMemcpy(dst, reinterpret_cast<const void*>(src), count, kind);
}
inline cudaError_t cudaMemcpyAsync(CUdeviceptr dst, const void* src, size_t count, cudaMemcpyKind kind,
                                   cudaStream_t stream) {
    return cudaMemcpyAsync(reinterpret_cast<void*>(dst), src, count, kind, stream);
}
inline cudaError_t cudaMemcpyAsync(void* dst, CUdeviceptr src, size_t count, cudaMemcpyKind kind,
                                   cudaStream_t stream) {
    return cudaMemcpyAsync(dst, reinterpret_cast<const void*>(src), count, kind, stream);
}

}  // namespace qr7cpu
