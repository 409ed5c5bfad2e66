// What every runtime call that needs a device checks first, in this order: the device table is
// usable and holds a device, then the fault injected for this call, if any. A call that names
// a device (by ordinal or through a stream) counts against that device, others against the
// calling thread's current device.
#pragma once

#include "device_table.h"
#include "faults.h"

namespace qr7cpu {

inline cudaError_t beginCall(const char* call, int device) {
    if (const cudaError_t error = requireDevices()) return error;
    return cudaFault(call, device);
}

inline cudaError_t beginCall(const char* call) {
    if (const cudaError_t error = requireDevices()) return error;
    return cudaFault(call, activeOrdinal());
}

}  // namespace qr7cpu
