// cudaMemcpy2DToArrayAsync: rows of host or device memory into a rectangle of an array.
//
// Like every copy, it is checked before any byte moves: the rectangle must lie inside the array
// (offsets and extent in bytes and rows), and the source must be what the kind says it is and
// stay inside its allocation when it is registered memory.
#include "allocation_registry.h"
#include "cuda_array.h"
#include "errors.h"
#include "streams.h"

#include <cstring>

namespace qr7cpu {
namespace {

enum class SourceSide { Host, Device, Either };

// The side the source of a copy into an array must be on. A kind whose destination is host
// memory contradicts the array; an unknown kind is no direction at all.
cudaError_t sourceSideOf(cudaMemcpyKind kind, SourceSide* side) {
    switch (kind) {
        case cudaMemcpyHostToDevice: *side = SourceSide::Host; return cudaSuccess;
        case cudaMemcpyDeviceToDevice: *side = SourceSide::Device; return cudaSuccess;
        case cudaMemcpyDefault: *side = SourceSide::Either; return cudaSuccess;
        case cudaMemcpyHostToHost:
        case cudaMemcpyDeviceToHost: return cudaErrorInvalidValue;
    }
    return cudaErrorInvalidMemcpyDirection;
}

struct Rectangle {
    size_t column;  // bytes
    size_t row;
    size_t widthBytes;
    size_t height;
};

bool fitsInside(const cudaArray& array, const Rectangle& rectangle) {
    const size_t rowBytes = array.rowBytes();
    return rectangle.column <= rowBytes && rectangle.widthBytes <= rowBytes - rectangle.column &&
           rectangle.row <= array.height && rectangle.height <= array.height - rectangle.row;
}

// Bytes the source rows of a non-empty rectangle span: (height − 1) pitches and one row; false
// when that overflows.
bool sourceSpan(size_t spitch, const Rectangle& rectangle, size_t* span) {
    return !__builtin_mul_overflow(spitch, rectangle.height - 1, span) &&
           !__builtin_add_overflow(*span, rectangle.widthBytes, span);
}

cudaError_t checkSource(const void* src, size_t spitch, const Rectangle& rectangle, SourceSide side) {
    size_t span = 0;
    if (!sourceSpan(spitch, rectangle, &span)) return cudaErrorInvalidValue;
    const std::optional<RegisteredAllocation> found = AllocationRegistry::instance().find(src);
    if (found && !found->contains(reinterpret_cast<uintptr_t>(src), span)) return cudaErrorInvalidValue;
    const bool deviceVisible = found && (found->info.kind == AllocationKind::Device || found->info.mapped);
    if (side == SourceSide::Device && !deviceVisible) return cudaErrorInvalidValue;
    if (side == SourceSide::Host && found && found->info.kind == AllocationKind::Device)
        return cudaErrorInvalidValue;
    return cudaSuccess;
}

void copyRows(cudaArray& array, const Rectangle& rectangle, const unsigned char* src, size_t spitch) {
    unsigned char* destination = array.texels + rectangle.row * array.rowBytes() + rectangle.column;
    for (size_t row = 0; row < rectangle.height; ++row)
        std::memmove(destination + row * array.rowBytes(), src + row * spitch, rectangle.widthBytes);
}

cudaError_t copyToArray(cudaArray_t dst, const Rectangle& rectangle, const void* src, size_t spitch,
                        cudaMemcpyKind kind, cudaStream_t stream) {
    int device = 0;
    if (const cudaError_t error = beginStreamCall("cudaMemcpy2DToArrayAsync", stream, &device)) return error;
    SourceSide side = SourceSide::Either;
    if (const cudaError_t error = sourceSideOf(kind, &side)) return error;
    const std::shared_ptr<cudaArray> array = ArrayRegistry::instance().find(dst);
    if (array == nullptr || src == nullptr || spitch < rectangle.widthBytes) return cudaErrorInvalidValue;
    if (!fitsInside(*array, rectangle)) return cudaErrorInvalidValue;
    if (rectangle.widthBytes == 0 || rectangle.height == 0) return cudaSuccess;
    if (const cudaError_t error = checkSource(src, spitch, rectangle, side)) return error;
    copyRows(*array, rectangle, static_cast<const unsigned char*>(src), spitch);
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src,
                                     size_t spitch, size_t width, size_t height, cudaMemcpyKind kind,
                                     cudaStream_t stream) {
    return report(copyToArray(dst, Rectangle{wOffset, hOffset, width, height}, src, spitch, kind, stream));
}

}  // namespace qr7cpu
