/*
 * Serves device and page-locked allocations through one charge, allocate and record sequence, and
 * undoes it on release. The registry entry is the link between the two halves: it supplies the
 * size and device from which a release works out which budget to refund and by how much. Usage
 * queries read the same budgets and registry, so they keep no counters of their own.
 */
#include "memory.h"

#include "allocation_registry.h"
#include "device_table.h"
#include "host_machine.h"
#include "settings.h"

#include <atomic>
#include <cstdlib>

namespace qr7cpu {
namespace {

constexpr size_t allocationAlignment = 256;

std::atomic<FreeObserver> freeObserver{nullptr};

uint64_t configuredHostMemory() {
    constexpr const char* variable = "QUILLRAY_CPU_HOST_MEMORY";
    const std::optional<std::string_view> value = environmentValue(variable);
    if (!value) return physicalMemoryBytes();
    if (const std::optional<uint64_t> bytes = parseByteSize(trimBlanks(*value))) return *bytes;
    reportBadSetting(variable, *value, *value, "a size such as 512M or 2G",
                     "the page-locked budget is the physical memory");
    return physicalMemoryBytes();
}

// What an allocation costs its budget: its size rounded up to the alignment.
uint64_t chargedBytes(size_t size) {
    // Sizes 1 and 256 both cost 256 bytes; 257 costs 512.
    return (uint64_t(size) + allocationAlignment - 1) / allocationAlignment * allocationAlignment;
}

// For any kind but PinnedHost, the device must be in the table, since the lookup result is
// dereferenced directly.
MemoryBudget& budgetOf(const AllocationInfo& allocation) {
    if (allocation.kind == AllocationKind::PinnedHost) return pinnedHostBudget();
    return DeviceTable::instance().find(allocation.device)->memory();
}

}  // namespace

MemoryBudget& pinnedHostBudget() {
    // The limit is fixed at the first call; later changes to the environment have no effect.
    static MemoryBudget* budget = new MemoryBudget(configuredHostMemory());
    return *budget;
}

cudaError_t allocateRegistered(AllocationInfo shape, void** out) {
    // Without this check the rounding could wrap: SIZE_MAX + 255 becomes 254, which would charge 0
    // bytes.
    if (shape.size > SIZE_MAX - allocationAlignment) return cudaErrorMemoryAllocation;
    const uint64_t charge = chargedBytes(shape.size);
    MemoryBudget& budget = budgetOf(shape);
    if (!budget.tryCharge(charge)) return cudaErrorMemoryAllocation;
    // The rounded charge also meets aligned_alloc's rule that the size be a multiple of the
    // alignment.
    shape.base = std::aligned_alloc(allocationAlignment, size_t(charge));
    if (shape.base == nullptr) {
        budget.release(charge);
        return cudaErrorMemoryAllocation;
    }
    AllocationRegistry::instance().add(shape);
    *out = shape.base;
    return cudaSuccess;
}

cudaError_t releaseRegistered(void* base, AllocationKind kind) {
    const std::optional<AllocationInfo> released = AllocationRegistry::instance().remove(base, kind);
    if (!released) return cudaErrorInvalidValue;
    // The observer runs before the memory returns to the system, so no new allocation can have
    // taken the address yet.
    if (const FreeObserver observer = freeObserver.load()) observer(released->base, released->size);
    std::free(released->base);
    // Recomputing the charge from the recorded size gives back exactly what allocateRegistered
    // took.
    budgetOf(*released).release(chargedBytes(released->size));
    return cudaSuccess;
}

// Counts rounded charges, so a single 1-byte allocation reads as 256; an unknown device gives 0.
size_t liveDeviceBytes(int device) {
    Device* found = DeviceTable::instance().find(device);
    return found ? found->memory().used() : 0;
}

size_t liveHostBytes() { return pinnedHostBudget().used(); }

size_t liveAllocationCount() { return AllocationRegistry::instance().size(); }

bool findAllocation(const void* address, AllocationInfo* info) {
    const std::optional<RegisteredAllocation> found = AllocationRegistry::instance().find(address);
    if (!found) return false;
    if (info != nullptr) *info = found->info;
    return true;
}

// Replaces the previous observer; null turns notification off.
void setFreeObserver(FreeObserver observer) { freeObserver.store(observer); }

bool markAccelerationHeader(const void* header, size_t headerBytes) {
    return AllocationRegistry::instance().markAccelHeader(header, headerBytes);
}

}  // namespace qr7cpu
