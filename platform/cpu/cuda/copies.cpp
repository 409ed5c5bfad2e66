// cudaMemcpy, cudaMemset and their stream-ordered forms.
//
// Device memory is host memory, so a copy in the wrong direction would simply work here and hide
// a bug that fails on a GPU. Every copy is therefore checked against the allocation registry: a
// pointer the kind calls "device" must be device-visible (device memory or mapped page-locked
// memory), one it calls "host" must not be device memory, and a copy into or out of registered
// memory must stay inside its allocation.
#include "allocation_registry.h"
#include "call_entry.h"
#include "errors.h"
#include "streams.h"

#include <cstring>

namespace qr7cpu {
namespace {

enum class Side { Host, Device, Either };

struct Direction {
    Side destination;
    Side source;
};

bool directionOf(cudaMemcpyKind kind, Direction* direction) {
    switch (kind) {
        case cudaMemcpyHostToHost: *direction = {Side::Host, Side::Host}; return true;
        case cudaMemcpyHostToDevice: *direction = {Side::Device, Side::Host}; return true;
        case cudaMemcpyDeviceToHost: *direction = {Side::Host, Side::Device}; return true;
        case cudaMemcpyDeviceToDevice: *direction = {Side::Device, Side::Device}; return true;
        case cudaMemcpyDefault: *direction = {Side::Either, Side::Either}; return true;
    }
    return false;
}

bool isDeviceVisible(const std::optional<RegisteredAllocation>& allocation) {
    return allocation && (allocation->info.kind == AllocationKind::Device || allocation->info.mapped);
}

bool isHostAccessible(const std::optional<RegisteredAllocation>& allocation) {
    return !allocation || allocation->info.kind == AllocationKind::PinnedHost;
}

// Looks `count` bytes at `pointer` up and checks them against the side the copy kind names.
cudaError_t checkRange(const void* pointer, size_t count, Side side, std::optional<RegisteredAllocation>* found) {
    if (pointer == nullptr) return cudaErrorInvalidValue;
    *found = AllocationRegistry::instance().find(pointer);
    if (*found && !(*found)->contains(reinterpret_cast<uintptr_t>(pointer), count)) return cudaErrorInvalidValue;
    if (side == Side::Device && !isDeviceVisible(*found)) return cudaErrorInvalidValue;
    if (side == Side::Host && !isHostAccessible(*found)) return cudaErrorInvalidValue;
    return cudaSuccess;
}

// An acceleration-structure buffer holds only its header, however large its nominal size, so a
// device copy that starts at a marked header copies just the header.
size_t bytesToCopy(const void* src, size_t count, const std::optional<RegisteredAllocation>& source,
                   const std::optional<RegisteredAllocation>& destination) {
    const bool fromHeader = source && source->accelHeader == reinterpret_cast<uintptr_t>(src);
    if (!fromHeader || !isDeviceVisible(destination)) return count;
    return std::min(count, source->accelHeaderBytes);
}

cudaError_t copy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    Direction direction;
    if (!directionOf(kind, &direction)) return cudaErrorInvalidMemcpyDirection;
    if (count == 0) return cudaSuccess;
    std::optional<RegisteredAllocation> destination, source;
    if (const cudaError_t error = checkRange(dst, count, direction.destination, &destination)) return error;
    if (const cudaError_t error = checkRange(src, count, direction.source, &source)) return error;
    std::memmove(dst, src, bytesToCopy(src, count, source, destination));
    return cudaSuccess;
}

cudaError_t fill(void* devPtr, int value, size_t count) {
    if (count == 0) return cudaSuccess;
    std::optional<RegisteredAllocation> destination;
    if (const cudaError_t error = checkRange(devPtr, count, Side::Device, &destination)) return error;
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

cudaError_t copyNow(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    if (const cudaError_t error = beginCall("cudaMemcpy")) return error;
    return copy(dst, src, count, kind);
}

cudaError_t copyOnStream(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
    int device = 0;
    if (const cudaError_t error = beginStreamCall("cudaMemcpyAsync", stream, &device)) return error;
    return copy(dst, src, count, kind);
}

cudaError_t fillNow(void* devPtr, int value, size_t count) {
    if (const cudaError_t error = beginCall("cudaMemset")) return error;
    return fill(devPtr, value, count);
}

cudaError_t fillOnStream(void* devPtr, int value, size_t count, cudaStream_t stream) {
    int device = 0;
    if (const cudaError_t error = beginStreamCall("cudaMemsetAsync", stream, &device)) return error;
    return fill(devPtr, value, count);
}

}  // namespace

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    return report(copyNow(dst, src, count, kind));
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
    return report(copyOnStream(dst, src, count, kind, stream));
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) { return report(fillNow(devPtr, value, count)); }

cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream) {
    return report(fillOnStream(devPtr, value, count, stream));
}

}  // namespace qr7cpu
