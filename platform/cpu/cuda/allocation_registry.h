// Every live allocation of the CPU device, keyed by address across all devices.
//
// One address-ordered map serves every device: an address belongs to at most one allocation, so a
// single lookup finds both the allocation and the device it is charged to. Lookups share a
// reader lock and cost one ordered-map search.
#pragma once

#include <qr7cpu/runtime.h>

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>

namespace qr7cpu {

struct RegisteredAllocation {
    AllocationInfo info;
    // An acceleration-structure header inside the allocation (see markAccelerationHeader).
    uintptr_t accelHeader = 0;
    size_t accelHeaderBytes = 0;

    bool contains(uintptr_t address, size_t count) const {
        const uintptr_t base = reinterpret_cast<uintptr_t>(info.base);
        return address >= base && count <= info.size && address - base <= info.size - count;
    }
};

class AllocationRegistry {
public:
    // The process-wide registry, never destroyed.
    static AllocationRegistry& instance();

    void add(const AllocationInfo& info);

    // The allocation containing `address`.
    std::optional<RegisteredAllocation> find(const void* address) const;

    // Removes the allocation whose base is exactly `base`, if it is of `kind`.
    std::optional<AllocationInfo> remove(const void* base, AllocationKind kind);

    // Number of live allocations.
    size_t size() const;

    // Marks an acceleration-structure header; false when `header` lies in no allocation.
    bool markAccelHeader(const void* header, size_t bytes);

private:
    mutable std::shared_mutex m_mutex;
    std::map<uintptr_t, RegisteredAllocation> m_byBase;
};

}  // namespace qr7cpu
