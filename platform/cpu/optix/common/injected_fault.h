// Fault injection for tests: every implemented entry point first asks whether
// QUILLRAY_OPTIX_FAULTS makes this call fail, and returns that code if so.
#pragma once

#include <qr7cpu/optix.h>
#include <qr7cpu/runtime.h>

namespace qr7cpu::optix {

// `device` is the ordinal the call works on: its context's device, or the calling thread's
// current device for calls without a (valid) context.
inline OptixResult injectedFault(const char* call, int device) {
    return static_cast<OptixResult>(qr7cpu::injectedFault(FaultSource::Optix, call, device));
}

}  // namespace qr7cpu::optix
