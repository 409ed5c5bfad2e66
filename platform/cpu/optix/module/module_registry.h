// The process-wide registry of live modules. An OptixModule is a tagged handle into it
// (handle_table.h), never a pointer.
#pragma once

#include "module/module.h"

#include <qr7cpu/optix.h>

#include <memory>

namespace qr7cpu::optix {

OptixModule registerModule(std::shared_ptr<Module> module);

// The live module the handle names, or null.
std::shared_ptr<Module> findModule(OptixModule handle);

// Invalidates the handle and returns its module, which dies with the last reference to it.
std::shared_ptr<Module> unregisterModule(OptixModule handle);

// Invalidates the handle but never destroys its module (destroy calls during process exit).
bool retireModule(OptixModule handle);

}  // namespace qr7cpu::optix
