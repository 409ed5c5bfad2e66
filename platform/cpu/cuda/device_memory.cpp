// Device memory through the runtime (cudaMalloc, cudaFree) and the driver (cuMemAlloc, cuMemFree).
#include "call_entry.h"
#include "errors.h"
#include "memory.h"

namespace qr7cpu {
namespace {

cudaError_t allocateOnActiveDevice(void** devPtr, size_t size) {
    const AllocationInfo shape{nullptr, size, activeOrdinal(), AllocationKind::Device, false};
    return allocateRegistered(shape, devPtr);
}

cudaError_t runtimeAllocate(void** devPtr, size_t size) {
    if (const cudaError_t error = beginCall("cudaMalloc")) return error;
    if (devPtr == nullptr) return cudaErrorInvalidValue;
    if (size == 0) {
        *devPtr = nullptr;  // as in CUDA: success, nothing allocated
        return cudaSuccess;
    }
    return allocateOnActiveDevice(devPtr, size);
}

cudaError_t driverAllocate(CUdeviceptr* dptr, size_t size) {
    if (const cudaError_t error = beginCall("cuMemAlloc")) return error;
    if (dptr == nullptr || size == 0) return cudaErrorInvalidValue;
    void* pointer = nullptr;
    const cudaError_t error = allocateOnActiveDevice(&pointer, size);
    if (error == cudaSuccess) *dptr = reinterpret_cast<CUdeviceptr>(pointer);
    return error;
}

cudaError_t freeDeviceMemory(const char* call, void* devPtr) {
    if (const cudaError_t error = beginCall(call)) return error;
    if (devPtr == nullptr) return cudaSuccess;
    return releaseRegistered(devPtr, AllocationKind::Device);
}

}  // namespace

cudaError_t cudaMalloc(void** devPtr, size_t size) { return report(runtimeAllocate(devPtr, size)); }

// cudaFree(nullptr) is the library's test that a device accepts work: it passes through the
// device checks and faults like any other call.
cudaError_t cudaFree(void* devPtr) { return report(freeDeviceMemory("cudaFree", devPtr)); }

// Driver calls report through their result only; they leave the runtime's last error alone.
CUresult cuMemAlloc(CUdeviceptr* dptr, size_t bytesize) { return CUresult(driverAllocate(dptr, bytesize)); }

CUresult cuMemFree(CUdeviceptr dptr) {
    return CUresult(freeDeviceMemory("cuMemFree", reinterpret_cast<void*>(dptr)));
}

}  // namespace qr7cpu
