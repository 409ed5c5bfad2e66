// Checks that an address range given to a call lies in memory the CPU device handed out, so that
// a wrong pointer in a build input is an error rather than a crash.
#pragma once

#include <qr7cpu/runtime.h>

#include <cstddef>
#include <cstdint>

namespace qr7cpu::optix {

// True when [address, address + bytes) lies inside one registered allocation that device code may
// read: device memory or mapped page-locked host memory. `device` receives the owner's ordinal.
inline bool isDeviceRange(uint64_t address, size_t bytes, int* device = nullptr) {
    AllocationInfo info{};
    if (address == 0 || !findAllocation(reinterpret_cast<const void*>(address), &info))
        return false;
    if (info.kind == AllocationKind::PinnedHost && !info.mapped)
        return false;
    const uint64_t end = reinterpret_cast<uint64_t>(info.base) + info.size;
    if (bytes > end - address)
        return false;
    if (device)
        *device = info.device;
    return true;
}

}  // namespace qr7cpu::optix
