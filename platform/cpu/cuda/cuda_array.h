// CUDA arrays: texels of a fixed format and shape in registered device memory of one device.
//
// An array is shared by its handle and by every texture object made from it, so freeing the
// array while textures still sample it keeps the texels until the last of them is destroyed.
#pragma once

#include "texel_format.h"

#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace qr7cpu {

struct cudaArray {
    cudaArray(TexelFormat format, uint32_t width, uint32_t height, int device, unsigned char* texels);
    ~cudaArray();
    cudaArray(const cudaArray&) = delete;
    cudaArray& operator=(const cudaArray&) = delete;

    uint32_t rowBytes() const { return width * texelBytes(format); }

    const TexelFormat format;
    const uint32_t width;
    const uint32_t height;  // 1 for a 1-D array
    const int device;
    unsigned char* const texels;
};

// Allocates an array on `device`, charged to its budget: cudaErrorMemoryAllocation when the
// budget or the system cannot supply it. The texels are not cleared, as on a GPU.
cudaError_t createArray(TexelFormat format, uint32_t width, uint32_t height, int device,
                        std::shared_ptr<cudaArray>* out);

// The live array handles, so that an unknown or freed handle is recognised without a dereference.
class ArrayRegistry {
public:
    // The process-wide registry, never destroyed.
    static ArrayRegistry& instance();

    void add(std::shared_ptr<cudaArray> array);
    // The array a live handle names, or null.
    std::shared_ptr<cudaArray> find(cudaArray_t handle) const;
    // Ends the handle and hands back its array, or null when the handle was not live.
    std::shared_ptr<cudaArray> remove(cudaArray_t handle);

private:
    mutable std::shared_mutex m_mutex;
    std::unordered_map<cudaArray_t, std::shared_ptr<cudaArray>> m_live;
};

}  // namespace qr7cpu
