// The process-wide registry of live device contexts. An OptixDeviceContext is a tagged handle
// into it (handle_table.h), never a pointer, so a null, destroyed or garbage handle is an error
// instead of a dereference.
#pragma once

#include "context/device_context.h"

#include <qr7cpu/optix.h>

#include <memory>

namespace qr7cpu::optix {

OptixDeviceContext registerContext(std::shared_ptr<DeviceContext> context);

// The live context the handle names, or null.
std::shared_ptr<DeviceContext> findContext(OptixDeviceContext handle);

// Invalidates the handle and returns its context, which dies with the last reference to it.
std::shared_ptr<DeviceContext> unregisterContext(OptixDeviceContext handle);

// Invalidates the handle but never destroys its context (destroy calls during process exit).
bool retireContext(OptixDeviceContext handle);

}  // namespace qr7cpu::optix
