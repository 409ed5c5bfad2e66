// The traversable handles one launch traces. Each handle is resolved through the
// acceleration-structure registry the first time a ray of the launch uses it, and its structure
// is kept alive until the launch ends; later traces find it with a few atomic loads, without a
// lock or a reference count. A handle that names no live structure is remembered as such too.
#pragma once

#include "accel/accel_structure.h"

#include <qr7cpu/optix.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qr7cpu::optix {

class LaunchTraversables {
public:
    LaunchTraversables() = default;
    LaunchTraversables(const LaunchTraversables&) = delete;
    LaunchTraversables& operator=(const LaunchTraversables&) = delete;

    // The structure `handle` names, or null when it names none. Any worker thread may call it.
    const AccelerationStructure* find(OptixTraversableHandle handle) {
        const unsigned count = m_publishedCount.load(std::memory_order_acquire);
        for (unsigned i = 0; i < count; ++i)
            if (m_published[i].handle.load(std::memory_order_relaxed) == handle)
                return m_published[i].structure;
        return resolve(handle);
    }

private:
    // A launch traces one or two handles; more than this many are found under the lock.
    static constexpr unsigned kPublishedCapacity = 16;

    struct Published {
        std::atomic<OptixTraversableHandle> handle{0};
        const AccelerationStructure* structure = nullptr;
    };

    struct Resolved {
        OptixTraversableHandle handle;
        std::shared_ptr<const AccelerationStructure> structure;  // null for a dead handle
    };

    const AccelerationStructure* resolve(OptixTraversableHandle handle);

    std::array<Published, kPublishedCapacity> m_published;
    std::atomic<unsigned> m_publishedCount{0};

    std::mutex m_mutex;
    std::vector<Resolved> m_resolved;  // every handle resolved so far, pinning its structure
};

}  // namespace qr7cpu::optix
