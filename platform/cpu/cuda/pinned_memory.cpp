// Page-locked host memory: cudaHostAlloc, cudaHostGetDevicePointer, cudaFreeHost.
#include "allocation_registry.h"
#include "call_entry.h"
#include "errors.h"
#include "memory.h"

namespace qr7cpu {
namespace {

// Any bit outside this mask makes cudaHostAlloc fail. The two known flags combine to 3, so 0 to 3
// pass and 4 is refused.
constexpr unsigned knownHostAllocFlags = cudaHostAllocPortable | cudaHostAllocMapped;

cudaError_t allocatePinned(void** hostPtr, size_t size, unsigned flags) {
    // An error from beginCall outranks a bad argument, because it is returned before the arguments
    // are looked at.
    if (const cudaError_t error = beginCall("cudaHostAlloc")) return error;
    if (hostPtr == nullptr || (flags & ~knownHostAllocFlags) != 0) return cudaErrorInvalidValue;
    // A zero-byte request succeeds with a null pointer, which freePinned accepts, so callers can
    // pair the two calls without a special case.
    if (size == 0) {
        *hostPtr = nullptr;
        return cudaSuccess;
    }
    const bool mapped = (flags & cudaHostAllocMapped) != 0;
    AllocationInfo shape{nullptr, size, activeOrdinal(), AllocationKind::PinnedHost, mapped};
    return allocateRegistered(shape, hostPtr);
}

// Mapped memory is device-visible at its own address, so the device alias is the pointer itself.
cudaError_t mappedDevicePointer(void** devPtr, void* hostPtr, unsigned flags) {
    if (const cudaError_t error = beginCall("cudaHostGetDevicePointer")) return error;
    if (devPtr == nullptr || flags != 0) return cudaErrorInvalidValue;
    const std::optional<RegisteredAllocation> found = AllocationRegistry::instance().find(hostPtr);
    // An unknown pointer, memory of another kind and pinned memory allocated without
    // cudaHostAllocMapped all get the same error. The portable flag alone does not entitle the
    // caller to a device pointer.
    if (!found || found->info.kind != AllocationKind::PinnedHost || !found->info.mapped)
        return cudaErrorInvalidValue;
    *devPtr = hostPtr;
    return cudaSuccess;
}

cudaError_t freePinned(void* hostPtr) {
    if (const cudaError_t error = beginCall("cudaFreeHost")) return error;
    // Null is accepted before the release step, which matches what a zero-byte allocation hands
    // out.
    if (hostPtr == nullptr) return cudaSuccess;
    return releaseRegistered(hostPtr, AllocationKind::PinnedHost);
}

}  // namespace

cudaError_t cudaHostAlloc(void** hostPtr, size_t size, unsigned int flags) {
    return report(allocatePinned(hostPtr, size, flags));
}

cudaError_t cudaHostGetDevicePointer(void** devPtr, void* hostPtr, unsigned int flags) {
    return report(mappedDevicePointer(devPtr, hostPtr, flags));
}

cudaError_t cudaFreeHost(void* hostPtr) { return report(freePinned(hostPtr)); }

}  // namespace qr7cpu
