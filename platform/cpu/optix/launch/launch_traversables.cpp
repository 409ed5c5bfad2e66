/*
 * Slow path of find(): under the mutex, it looks the handle up again, resolves it if it is new,
 * and publishes the answer for lock-free readers.
 */
#include "launch/launch_traversables.h"

#include "accel/accel_registry.h"

namespace qr7cpu::optix {

const AccelerationStructure* LaunchTraversables::resolve(OptixTraversableHandle handle) {
    std::lock_guard lock(m_mutex);
    for (const Resolved& resolved : m_resolved)
        if (resolved.handle == handle)
            return resolved.structure.get();  // resolved by another thread meanwhile
    std::shared_ptr<const AccelerationStructure> structure = resolveTraversable(handle).structure;
    const AccelerationStructure* found = structure.get();
    m_resolved.push_back({handle, std::move(structure)});
    const unsigned count = m_publishedCount.load(std::memory_order_relaxed);
    if (count < kPublishedCapacity) {
        // The slot is filled before the count is released, so a find() that acquires count 1 sees
        // slot 0 complete. A 17th handle stays in m_resolved alone.
        m_published[count].structure = found;
        m_published[count].handle.store(handle, std::memory_order_relaxed);
        m_publishedCount.store(count + 1, std::memory_order_release);
    }
    return found;
}

}  // namespace qr7cpu::optix
