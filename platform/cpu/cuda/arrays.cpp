// cudaCreateChannelDesc, cudaMallocArray, cudaFreeArray.
#include "call_entry.h"
#include "cuda_array.h"
#include "errors.h"

namespace qr7cpu {
namespace {

// The largest 1-D and 2-D arrays of a device of compute capability 8.6.
constexpr size_t maxArrayWidth = 131072;
constexpr size_t maxArrayHeight = 65536;

bool isValidExtent(size_t width, size_t height) {
    return width >= 1 && width <= maxArrayWidth && height <= maxArrayHeight;
}

cudaError_t allocateArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, size_t width, size_t height,
                          unsigned int flags) {
    if (const cudaError_t error = beginCall("cudaMallocArray")) return error;
    if (array == nullptr || desc == nullptr || flags != 0) return cudaErrorInvalidValue;
    const std::optional<TexelFormat> format = texelFormatOf(*desc);
    if (!format || !isValidExtent(width, height)) return cudaErrorInvalidValue;
    const uint32_t rows = height == 0 ? 1 : uint32_t(height);  // height 0 is a 1-D array
    std::shared_ptr<cudaArray> created;
    if (const cudaError_t error = createArray(*format, uint32_t(width), rows, activeOrdinal(), &created))
        return error;
    *array = created.get();
    ArrayRegistry::instance().add(std::move(created));
    return cudaSuccess;
}

cudaError_t freeArray(cudaArray_t array) {
    if (const cudaError_t error = beginCall("cudaFreeArray")) return error;
    if (array == nullptr) return cudaSuccess;  // like cudaFree(nullptr)
    // Texture objects made from the array keep its texels until they are destroyed too.
    return ArrayRegistry::instance().remove(array) ? cudaSuccess : cudaErrorInvalidValue;
}

}  // namespace

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
    return {x, y, z, w, f};
}

cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, size_t width, size_t height,
                            unsigned int flags) {
    return report(allocateArray(array, desc, width, height, flags));
}

cudaError_t cudaFreeArray(cudaArray_t array) { return report(freeArray(array)); }

}  // namespace qr7cpu
