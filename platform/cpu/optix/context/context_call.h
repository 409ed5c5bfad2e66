// The start of every entry point that works on a device context: resolve the handle, then let
// fault injection fail the call on the context's device.
#pragma once

#include "common/injected_fault.h"
#include "context/context_registry.h"

#include <memory>

namespace qr7cpu::optix {

// Returns the injected fault for `call`, OPTIX_ERROR_INVALID_DEVICE_CONTEXT when the handle names
// no live context, or OPTIX_SUCCESS with `context` set. A call on an unknown handle is attributed
// to the calling thread's current device, so its fault can still be injected.
inline OptixResult resolveContext(const char* call, OptixDeviceContext handle, std::shared_ptr<DeviceContext>& context) {
    context = findContext(handle);
    if (const OptixResult fault = injectedFault(call, context ? context->device() : currentDevice()))
        return fault;
    return context ? OPTIX_SUCCESS : OPTIX_ERROR_INVALID_DEVICE_CONTEXT;
}

}  // namespace qr7cpu::optix
