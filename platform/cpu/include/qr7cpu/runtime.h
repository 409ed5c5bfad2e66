// Services of libqr7cuda for the rest of the CPU device (libqr7optix) and for tests.
// Not part of the CUDA API and never exported from libquillray7.
#pragma once

#include <qr7cpu/cuda.h>

#include <cstddef>
#include <cstdint>

namespace qr7cpu {

// Number of virtual devices, or -1 when the device table could not be set up (the `error` form
// of QUILLRAY_CPU_DEVICES or a bad value). Reads the configuration on first use.
QR7CPU_API int deviceCount();

// The calling thread's current device ordinal (cudaSetDevice), 0 by default.
QR7CPU_API int currentDevice();

// Bytes currently allocated on a device (cudaMalloc, cuMemAlloc, later arrays), and of
// page-locked host memory across the process (cudaHostAlloc).
QR7CPU_API size_t liveDeviceBytes(int device);
QR7CPU_API size_t liveHostBytes();
// Number of registered allocations of every kind on every device.
QR7CPU_API size_t liveAllocationCount();

// Fault injection. Returns the error code configured for this call of `call` on `device`
// (counting the call), or 0. Items come from QUILLRAY_CPU_FAULTS (source Cuda) or
// QUILLRAY_OPTIX_FAULTS (source Optix): "call@ordinal=code" fails every such call,
// "call@ordinal#k=code" only the k-th one, counting from 1.
enum class FaultSource { Cuda, Optix };
QR7CPU_API int injectedFault(FaultSource source, const char* call, int device);

// Runs body(context, first, end) over consecutive ranges covering [0, count) on the CPU device's
// worker threads (its one task arena, with FTZ, DAZ and round-to-nearest in effect). Every range
// starts at a multiple of `grain` and holds a whole number of grains (only the last one may be cut
// short by count), so a grain of 64 keeps each 8x8 tile on one thread; grains are grouped into a
// few ranges per worker thread. Returns when every range has run.
using RangeBody = void (*)(void* context, uint64_t first, uint64_t end);
QR7CPU_API void parallelFor(uint64_t count, uint64_t grain, RangeBody body, void* context);

// The allocation registry. Every device allocation (cudaMalloc, cuMemAlloc), page-locked host
// allocation (cudaHostAlloc) and later CUDA array is registered with its owner device.
enum class AllocationKind { Device, PinnedHost };
struct AllocationInfo {
    void* base;
    size_t size;
    int device;  // owner ordinal; for pinned host memory the device current at allocation
    AllocationKind kind;
    bool mapped;  // pinned host memory allocated with cudaHostAllocMapped
};
// Finds the allocation that contains `address` (any byte of it, not only its base).
QR7CPU_API bool findAllocation(const void* address, AllocationInfo* info);

// Called on every successful release of registered memory (device and page-locked host memory)
// with the allocation's base and size, once it has left the registry and before its memory
// returns to the system (so the address cannot have been handed out again yet). The OptiX layer
// uses it to release acceleration structures whose last buffer went away.
using FreeObserver = void (*)(void* base, size_t size);
QR7CPU_API void setFreeObserver(FreeObserver observer);

// Marks the header of an acceleration structure built into registered device memory. The buffer
// holds nothing but that header, however large its nominal size, so a copy into device-visible
// memory that starts at a marked header copies only its first `headerBytes` bytes and the rest
// of the nominal size never costs RAM. A new mark in the same allocation replaces the old one;
// the mark ends with the allocation. False when `header` lies in no registered allocation.
QR7CPU_API bool markAccelerationHeader(const void* header, size_t headerBytes);

// Asynchronous faults found on worker threads: the first error recorded for a device is kept
// until the host thread observes it through cudaStreamSynchronize, cudaDeviceSynchronize or
// cudaGetLastError, as a GPU reports a fault of earlier work.
QR7CPU_API void recordPendingError(int device, cudaError_t error);

// The CPUs this process may run on (the size of its affinity mask), which may be fewer than the
// machine has: under taskset, a container's cpuset or a batch scheduler.
QR7CPU_API int allowedCpuCount();

// Number of worker threads: QUILLRAY_CPU_THREADS capped at allowedCpuCount(), which is also the
// default. The device names and multiProcessorCount give it.
QR7CPU_API int workerThreadCount();

}  // namespace qr7cpu
