/*
 * Creates CUDA arrays in registered device memory and maps live handles to shared owners under a
 * reader-writer lock. createArray allocates the texels and wraps them in a shared_ptr, and the
 * destructor releases them when the last owner lets go. Taking a handle out of the registry
 * therefore ends the handle, not necessarily the memory.
 */
#include "cuda_array.h"

#include "memory.h"

#include <mutex>

namespace qr7cpu {

cudaArray::cudaArray(TexelFormat format, uint32_t width, uint32_t height, int device, unsigned char* texels)
    : format(format), width(width), height(height), device(device), texels(texels) {}

cudaArray::~cudaArray() { releaseRegistered(texels, AllocationKind::Device); }

cudaError_t createArray(TexelFormat format, uint32_t width, uint32_t height, int device,
                        std::shared_ptr<cudaArray>* out) {
    // Widening before the multiplication matters: 65536 x 65536 texels would wrap to 0 in 32 bits.
    const size_t bytes = size_t(width) * height * texelBytes(format);
    void* texels = nullptr;
    const AllocationInfo shape{nullptr, bytes, device, AllocationKind::Device, false};
    if (const cudaError_t error = allocateRegistered(shape, &texels)) return error;
    *out = std::make_shared<cudaArray>(format, width, height, device, static_cast<unsigned char*>(texels));
    return cudaSuccess;
}

ArrayRegistry& ArrayRegistry::instance() {
    static ArrayRegistry* registry = new ArrayRegistry();
    return *registry;
}

void ArrayRegistry::add(std::shared_ptr<cudaArray> array) {
    std::unique_lock lock(m_mutex);
    // Read before the move below, which leaves array null.
    cudaArray_t handle = array.get();
    m_live.emplace(handle, std::move(array));
}

std::shared_ptr<cudaArray> ArrayRegistry::find(cudaArray_t handle) const {
    std::shared_lock lock(m_mutex);
    const auto found = m_live.find(handle);
    return found != m_live.end() ? found->second : nullptr;
}

std::shared_ptr<cudaArray> ArrayRegistry::remove(cudaArray_t handle) {
    std::unique_lock lock(m_mutex);
    const auto found = m_live.find(handle);
    if (found == m_live.end()) return nullptr;
    // Moved out before the erase, so the caller drops this reference after the lock is gone and a
    // destructor never runs under it.
    std::shared_ptr<cudaArray> array = std::move(found->second);
    m_live.erase(found);
    return array;
}

}  // namespace qr7cpu
