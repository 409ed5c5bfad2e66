// The host side of the texture table (qr7cpu/texture_table.h): hands out slots and handles, and
// keeps each live texture's array, and so its texels, alive until the handle is destroyed.
//
// Creation and destruction take a mutex; fetches never do. A destroyed handle's slot gets the
// next generation when it is reused, and a slot whose generations are used up is never reused.
// Destroying a texture while a kernel on another thread still samples it is the caller's race,
// as on a GPU: the slot memory stays valid, but the texels may be gone.
#pragma once

#include "cuda_array.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qr7cpu {

class TextureObjectRegistry {
public:
    // The process-wide registry, never destroyed.
    static TextureObjectRegistry& instance();

    // Publishes `descriptor`, which samples `array`, under a new handle naming `device`; 0 when
    // every slot is taken.
    cudaTextureObject_t create(const TextureDescriptor& descriptor, std::shared_ptr<const cudaArray> array,
                               int device);

    // Ends a live handle; false for 0, a stale or a foreign handle.
    bool destroy(cudaTextureObject_t handle);

private:
    struct Owner {
        std::shared_ptr<const cudaArray> array;
        uint32_t nextGeneration = 1;
    };

    TextureSlot& slot(uint32_t index);
    // A free slot, or false when the table is full.
    bool acquireSlot(uint32_t* index);

    std::mutex m_mutex;
    std::vector<Owner> m_owners;  // by slot
    std::vector<uint32_t> m_freeSlots;
};

}  // namespace qr7cpu
