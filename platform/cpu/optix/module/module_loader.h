// Creating a module from an image: check the bytes, load a new copy, hand it the device-API
// table and resolve what launches need from it.
#pragma once

#include "module/module.h"
#include "module/module_error.h"

#include <memory>
#include <span>

namespace qr7cpu::optix {

// The new module, or null with `error` set. `launchParamsName` may be null (no launch parameters).
std::shared_ptr<Module> loadModule(std::shared_ptr<DeviceContext> context, std::span<const unsigned char> image,
                                   const char* launchParamsName, ModuleError& error);

}  // namespace qr7cpu::optix
