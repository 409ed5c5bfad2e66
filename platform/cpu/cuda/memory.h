// Registered memory: device allocations and page-locked host allocations share one path that
// charges a budget, allocates 256-byte aligned host memory and records it in the registry.
#pragma once

#include "memory_budget.h"

#include <qr7cpu/runtime.h>

namespace qr7cpu {

// The process-wide budget of page-locked host memory (QUILLRAY_CPU_HOST_MEMORY, default RAM).
MemoryBudget& pinnedHostBudget();

// Allocates shape.size (> 0) bytes for the allocation `shape` describes; shape.base is ignored.
// cudaErrorMemoryAllocation when the owner's budget or the system cannot supply it.
cudaError_t allocateRegistered(AllocationInfo shape, void** out);

// Releases the allocation of `kind` whose base is exactly `base`; anything else (an unknown or
// interior pointer, memory of the other kind) is cudaErrorInvalidValue.
cudaError_t releaseRegistered(void* base, AllocationKind kind);

}  // namespace qr7cpu
