/*
 * Tracks which device buffers hold which acceleration structure. publish stores a structure in the
 * handle table, attach writes the header into a buffer and counts it as a holder, and resolve goes
 * from a buffer address back to the structure. Freed memory is reported through
 * releaseFreedBuffers, which the constructor registers as the free observer. One mutex guards the
 * buffer map, the holder counts and the retired list; publish and find use the handle table
 * without taking it.
 */
#include "accel/accel_registry.h"

#include "common/device_range.h"
#include "common/handle_table.h"
#include "common/process_exit.h"

#include <qr7cpu/runtime.h>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qr7cpu::optix {
namespace {

// The tag of acceleration-structure handles in headers, next to those of handle_table.h.
constexpr HandleKind kAccelHandleKind = HandleKind{0xC4};

void releaseFreedBuffers(void* base, size_t size);

// The structure handle in the header at `address` (registered memory), or 0 if there is none.
uint64_t headerObjectAt(uint64_t address) {
    // Reads without a range check of its own: resolve first finds the address among the attached
    // buffers, and readHeaderObject tests the range.
    AccelHeader header;
    std::memcpy(&header, reinterpret_cast<const void*>(address), sizeof(header));
    const bool valid = header.magic == AccelHeader::kMagic && header.version == AccelHeader::kVersion;
    return valid ? header.object : 0;
}

void writeHeader(uint64_t address, uint64_t object, AccelKind kind) {
    const AccelHeader header{AccelHeader::kMagic, kind, AccelHeader::kVersion, object, 0};
    std::memcpy(reinterpret_cast<void*>(address), &header, sizeof(header));
}

// An object's count in m_holders equals the number of m_buffers entries naming it; an object
// without buffers has no entry rather than a zero.
class AccelRegistry {
public:
    static AccelRegistry& instance() {
        static auto* registry = new AccelRegistry();  // leaked: see process_exit.h
        return *registry;
    }

    // The new handle has no holder yet, so attach or discard has to follow; otherwise the table
    // would keep the structure.
    uint64_t publish(std::shared_ptr<const AccelerationStructure> structure) {
        return m_objects.insert(std::move(structure));
    }

    bool attach(uint64_t buffer, uint64_t object) {
        std::vector<std::shared_ptr<const AccelerationStructure>> released;
        {
            std::lock_guard lock(m_mutex);
            int device = -1;
            const std::shared_ptr<const AccelerationStructure> structure = m_objects.find(object);
            if (!structure || !isDeviceRange(buffer, sizeof(AccelHeader), &device))
                return false;
            if (const auto previous = m_buffers.find(buffer); previous != m_buffers.end()) {
                // Going on would take a sole holder's count from 1 to 0 and remove the handle from
                // the table just before the header names it again.
                if (previous->second.object == object)
                    return true;  // the buffer holds this structure already
                dropHolder(previous->second.object, released);
            }
            writeHeader(buffer, object, structure->kind());
            markAccelerationHeader(reinterpret_cast<const void*>(buffer), sizeof(AccelHeader));
            m_buffers[buffer] = {object, device};
            ++m_holders[object];
        }
        return true;  // `released` dies here, outside the lock
    }

    // Drops a structure that was published but never attached.
    void discard(uint64_t object) {
        std::lock_guard lock(m_mutex);
        if (!m_holders.contains(object))
            m_objects.remove(object);
    }

    ResolvedAccel resolve(uint64_t buffer) const {
        std::lock_guard lock(m_mutex);
        const auto found = m_buffers.find(buffer);
        if (found == m_buffers.end() || headerObjectAt(buffer) != found->second.object)
            return {};
        return {m_objects.find(found->second.object), found->second.object, found->second.device};
    }

    std::shared_ptr<const AccelerationStructure> find(uint64_t object) const { return m_objects.find(object); }

    // Every buffer that starts inside [base, base + size) is gone.
    void releaseRange(uintptr_t base, size_t size) {
        // Declared before the lock and so destroyed after it: scenes, and any child structures
        // they bring down, are released with the mutex free.
        std::vector<std::shared_ptr<const AccelerationStructure>> released;
        std::lock_guard lock(m_mutex);
        auto it = m_buffers.lower_bound(base);
        // lower_bound keeps the subtraction from going below zero, and comparing offsets avoids
        // base + size, which could wrap. With base 0x1000 and size 0x100, a buffer at 0x10F0
        // (offset 0xF0) goes and one at 0x1100 stays.
        while (it != m_buffers.end() && it->first - base < size) {
            dropHolder(it->second.object, released);
            it = m_buffers.erase(it);
        }
        if (processExiting())
            retire(released);  // Embree may already be torn down: keep the scenes
    }

private:
    struct Buffer {
        uint64_t object;
        int device;
    };

    AccelRegistry() { setFreeObserver(releaseFreedBuffers); }

    // `object` must have a holder. With two buffers the count drops to 1 and the structure stays;
    // at 0 the table's reference moves to `released`, for the caller to give up or retire.
    void dropHolder(uint64_t object, std::vector<std::shared_ptr<const AccelerationStructure>>& released) {
        const auto holders = m_holders.find(object);
        if (--holders->second > 0)
            return;
        m_holders.erase(holders);
        released.push_back(m_objects.remove(object));
    }

    void retire(std::vector<std::shared_ptr<const AccelerationStructure>>& released) {
        m_retired.insert(m_retired.end(), std::make_move_iterator(released.begin()),
                         std::make_move_iterator(released.end()));
        released.clear();
    }

    mutable std::mutex m_mutex;
    HandleTable<const AccelerationStructure> m_objects{kAccelHandleKind};
    std::map<uintptr_t, Buffer> m_buffers;  // by header address
    std::unordered_map<uint64_t, unsigned> m_holders;  // buffers per structure handle
    std::vector<std::shared_ptr<const AccelerationStructure>> m_retired;  // released during exit
};

void releaseFreedBuffers(void* base, size_t size) {
    AccelRegistry::instance().releaseRange(reinterpret_cast<uintptr_t>(base), size);
}

}  // namespace

bool attachBuffer(uint64_t buffer, std::shared_ptr<const AccelerationStructure> structure) {
    AccelRegistry& registry = AccelRegistry::instance();
    const uint64_t object = registry.publish(std::move(structure));
    if (registry.attach(buffer, object))
        return true;
    registry.discard(object);
    return false;
}

bool attachBuffer(uint64_t buffer, uint64_t object) { return AccelRegistry::instance().attach(buffer, object); }

ResolvedAccel resolveTraversable(OptixTraversableHandle handle) { return AccelRegistry::instance().resolve(handle); }

std::shared_ptr<const AccelerationStructure> findAccelObject(uint64_t object) {
    return AccelRegistry::instance().find(object);
}

// Does not ask whether the address is an attached buffer, so a header that was merely copied there
// is read too, and the handle it names may be dead.
uint64_t readHeaderObject(uint64_t address) {
    return isDeviceRange(address, sizeof(AccelHeader)) ? headerObjectAt(address) : 0;
}

}  // namespace qr7cpu::optix
