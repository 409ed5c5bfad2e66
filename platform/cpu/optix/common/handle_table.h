// Tagged 64-bit handles over an append-only table of slots.
//
// A handle packs  kind (8 bits) | generation (24 bits) | slot (32 bits).  The kind tag sits in the
// top byte, where no user-space pointer on x86-64 has bits set, so a garbage pointer, a handle of
// another kind and 0 are all rejected before any slot is read. Releasing an object bumps its
// slot's generation, so a stale handle never reaches the object that reuses the slot; a slot
// whose generation is exhausted is never reused. Slots are never removed, and
// objects are shared: a caller that resolved a handle keeps the object alive even if another
// thread releases the handle meanwhile.
//
// Lookups take a short mutex: the table serves API entry points (create, destroy, configure),
// never per-ray work, which resolves what it needs once per launch.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qr7cpu::optix {

enum class HandleKind : uint8_t {
    DeviceContext = 0xC1,
    Module = 0xC2,
};

template <class T>
class HandleTable {
public:
    explicit HandleTable(HandleKind kind) : m_kind(kind) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Stores the object and returns its handle (never 0).
    uint64_t insert(std::shared_ptr<T> object) {
        std::lock_guard lock(m_mutex);
        const uint32_t slot = acquireSlot();
        m_slots[slot].object = std::move(object);
        return encode(slot, m_slots[slot].generation);
    }

    // The object a live handle names, or null for a stale, foreign or garbage handle.
    std::shared_ptr<T> find(uint64_t handle) const {
        std::lock_guard lock(m_mutex);
        const std::optional<uint32_t> slot = liveSlot(handle);
        return slot ? m_slots[*slot].object : nullptr;
    }

    // Invalidates the handle and hands back its object (null if the handle was not live).
    std::shared_ptr<T> remove(uint64_t handle) {
        std::lock_guard lock(m_mutex);
        const std::optional<uint32_t> slot = liveSlot(handle);
        if (!slot)
            return nullptr;
        std::shared_ptr<T> object = std::move(m_slots[*slot].object);
        releaseSlot(*slot);
        return object;
    }

    // Invalidates the handle but keeps its object, and the slot, for the rest of the process:
    // the object is never destroyed. Returns false if the handle was not live.
    bool retire(uint64_t handle) {
        std::lock_guard lock(m_mutex);
        const std::optional<uint32_t> slot = liveSlot(handle);
        if (!slot)
            return false;
        m_slots[*slot].retired = true;
        return true;
    }

private:
    static constexpr int kSlotBits = 32;
    static constexpr int kGenerationBits = 24;
    static constexpr uint32_t kMaxGeneration = (1u << kGenerationBits) - 1;

    struct Slot {
        std::shared_ptr<T> object;
        uint32_t generation = 1;
        bool retired = false;
    };

    uint64_t encode(uint32_t slot, uint32_t generation) const {
        return uint64_t(m_kind) << (kSlotBits + kGenerationBits) | uint64_t(generation) << kSlotBits | slot;
    }

    std::optional<uint32_t> liveSlot(uint64_t handle) const {
        const uint32_t slot = static_cast<uint32_t>(handle);
        if (slot >= m_slots.size())
            return std::nullopt;
        const Slot& candidate = m_slots[slot];
        if (!candidate.object || candidate.retired || encode(slot, candidate.generation) != handle)
            return std::nullopt;
        return slot;
    }

    uint32_t acquireSlot() {
        if (m_free.empty()) {
            m_slots.emplace_back();
            m_free.reserve(m_slots.size());  // so that releasing a slot never allocates
            return static_cast<uint32_t>(m_slots.size() - 1);
        }
        const uint32_t slot = m_free.back();
        m_free.pop_back();
        return slot;
    }

    void releaseSlot(uint32_t slot) {
        if (m_slots[slot].generation == kMaxGeneration)
            return;  // every generation of this slot has been handed out: never reuse it
        ++m_slots[slot].generation;
        m_free.push_back(slot);
    }

    const HandleKind m_kind;
    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_free;
};

}  // namespace qr7cpu::optix
