/*
 * Keeps live allocations in a map ordered by base address and tells which one holds a given
 * address. Lookups by an interior address go through containing(), while remove() needs the exact
 * base. Readers share the mutex and writers hold it alone; find() and remove() return copies, so
 * callers keep no reference into the map once the lock is released.
 */
#include "allocation_registry.h"

#include <mutex>

namespace qr7cpu {
namespace {

template <class Map>
auto containing(Map& byBase, uintptr_t address) -> decltype(byBase.begin()) {
    // upper_bound finds the first base above the address, so only the entry before it can match.
    // With one allocation of 0x100 bytes at 0x1000, 0x1080 matches, while 0x1200 reaches the same
    // candidate but fails contains().
    auto next = byBase.upper_bound(address);
    if (next == byBase.begin()) return byBase.end();
    auto candidate = std::prev(next);
    return candidate->second.contains(address, 1) ? candidate : byBase.end();
}

}  // namespace

AllocationRegistry& AllocationRegistry::instance() {
    static AllocationRegistry* registry = new AllocationRegistry();
    return *registry;
}

void AllocationRegistry::add(const AllocationInfo& info) {
    std::unique_lock lock(m_mutex);
    m_byBase.emplace(reinterpret_cast<uintptr_t>(info.base), RegisteredAllocation{info});
}

std::optional<RegisteredAllocation> AllocationRegistry::find(const void* address) const {
    std::shared_lock lock(m_mutex);
    const auto found = containing(m_byBase, reinterpret_cast<uintptr_t>(address));
    if (found == m_byBase.end()) return std::nullopt;
    return found->second;
}

std::optional<AllocationInfo> AllocationRegistry::remove(const void* base, AllocationKind kind) {
    std::unique_lock lock(m_mutex);
    const auto found = m_byBase.find(reinterpret_cast<uintptr_t>(base));
    // A kind mismatch leaves the entry registered.
    if (found == m_byBase.end() || found->second.info.kind != kind) return std::nullopt;
    const AllocationInfo info = found->second.info;
    m_byBase.erase(found);
    return info;
}

bool AllocationRegistry::markAccelHeader(const void* header, size_t bytes) {
    std::unique_lock lock(m_mutex);
    const auto found = containing(m_byBase, reinterpret_cast<uintptr_t>(header));
    if (found == m_byBase.end()) return false;
    found->second.accelHeader = reinterpret_cast<uintptr_t>(header);
    found->second.accelHeaderBytes = bytes;
    return true;
}

size_t AllocationRegistry::size() const {
    const std::shared_lock lock(m_mutex);
    return m_byBase.size();
}

}  // namespace qr7cpu
