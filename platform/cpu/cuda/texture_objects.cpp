#include "texture_objects.h"

#include "device_table.h"

namespace qr7cpu {
namespace {

// A fetch of a handle that is 0, destroyed or foreign. The handle's own device is trusted only
// when the tag says the value is one of ours and that device exists.
void reportInvalidTextureHandle(cudaTextureObject_t handle) {
    const DeviceTable& devices = DeviceTable::instance();
    Device* device = TextureHandle::hasTag(handle) ? devices.find(TextureHandle::deviceOf(handle)) : nullptr;
    if (device == nullptr) device = devices.find(activeOrdinal());
    if (device != nullptr) device->recordPendingError(cudaErrorInvalidResourceHandle);
}

// Constant-initialised and trivially destructible: valid before any constructor runs and until
// the process ends. Its chunks are never freed.
constinit TextureTable table{{}, &reportInvalidTextureHandle};

}  // namespace

const TextureTable* const textureSlotTable = &table;

const TextureTable* textureTable() { return textureSlotTable; }

TextureObjectRegistry& TextureObjectRegistry::instance() {
    static TextureObjectRegistry* registry = new TextureObjectRegistry();
    return *registry;
}

cudaTextureObject_t TextureObjectRegistry::create(const TextureDescriptor& descriptor,
                                                  std::shared_ptr<const cudaArray> array, int device) {
    std::lock_guard lock(m_mutex);
    uint32_t index = 0;
    if (!acquireSlot(&index)) return 0;
    Owner& owner = m_owners[index];
    owner.array = std::move(array);
    const cudaTextureObject_t handle = TextureHandle::encode(index, owner.nextGeneration, device);
    TextureSlot& entry = slot(index);
    entry.descriptor = descriptor;
    entry.liveHandle.store(handle, std::memory_order_release);
    return handle;
}

bool TextureObjectRegistry::destroy(cudaTextureObject_t handle) {
    std::shared_ptr<const cudaArray> released;
    {
        std::lock_guard lock(m_mutex);
        const uint32_t index = TextureHandle::slotOf(handle);
        if (!TextureHandle::hasTag(handle) || index >= m_owners.size()) return false;
        TextureSlot& entry = slot(index);
        if (entry.liveHandle.load(std::memory_order_relaxed) != handle) return false;
        entry.liveHandle.store(0, std::memory_order_release);
        Owner& owner = m_owners[index];
        released = std::move(owner.array);
        if (owner.nextGeneration++ < TextureHandle::maxGeneration) m_freeSlots.push_back(index);
    }
    return true;  // `released` lets go of the array outside the lock
}

TextureSlot& TextureObjectRegistry::slot(uint32_t index) {
    std::atomic<TextureSlot*>& chunk = table.chunks[index >> TextureTable::chunkBits];
    return chunk.load(std::memory_order_relaxed)[index & (TextureTable::chunkSize - 1)];
}

bool TextureObjectRegistry::acquireSlot(uint32_t* index) {
    if (!m_freeSlots.empty()) {
        *index = m_freeSlots.back();
        m_freeSlots.pop_back();
        return true;
    }
    if (m_owners.size() == TextureHandle::slotCount) return false;
    *index = uint32_t(m_owners.size());
    std::atomic<TextureSlot*>& chunk = table.chunks[*index >> TextureTable::chunkBits];
    if (chunk.load(std::memory_order_relaxed) == nullptr)
        chunk.store(new TextureSlot[TextureTable::chunkSize], std::memory_order_release);
    m_owners.emplace_back();
    m_freeSlots.reserve(m_owners.size());  // so that destroying never allocates
    return true;
}

}  // namespace qr7cpu
