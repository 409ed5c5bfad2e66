// The process-wide registry of acceleration structures and the buffers that hold them.
//
// A built structure gets a tagged slot handle (handle_table.h); each buffer holding it starts with
// an AccelHeader naming that handle, and its address is the traversable handle. A structure lives
// as long as at least one buffer holds it: when the CUDA runtime reports that the last such
// buffer was freed (the free observer), the structure is released, and its handles are dead.
// Launches that resolved it keep their own reference until they end.
#pragma once

#include "accel/accel_structure.h"

#include <qr7cpu/optix.h>

#include <cstdint>
#include <memory>

namespace qr7cpu::optix {

// What a live buffer resolves to.
struct ResolvedAccel {
    std::shared_ptr<const AccelerationStructure> structure;
    uint64_t object = 0;  // the structure's handle, as the header names it
    int bufferDevice = -1;  // the device owning the buffer
};

// Writes the header of `object` at `buffer` (which must lie in registered memory) and records the
// buffer as one more holder of it; a structure previously held by that buffer loses it. False
// when the buffer is not registered memory.
bool attachBuffer(uint64_t buffer, std::shared_ptr<const AccelerationStructure> structure);
// The same for a structure that is already registered, named by its handle; false also when the
// handle is dead.
bool attachBuffer(uint64_t buffer, uint64_t object);

// The structure the traversable handle (a buffer address) holds; empty when the address is no
// live buffer or its header has been overwritten.
ResolvedAccel resolveTraversable(OptixTraversableHandle handle);

// The structure with this registry handle (from a relocation info or a copied header), or null.
std::shared_ptr<const AccelerationStructure> findAccelObject(uint64_t object);

// The handle the header at `address` names, or 0 when no valid header is there. Reads only
// registered memory.
uint64_t readHeaderObject(uint64_t address);

}  // namespace qr7cpu::optix
