// Modules loaded through the loader's internals, and program calls through their trampolines
// as the launch will make them.
#pragma once

#include "module/module_loader.h"

#include <qr7cpu/module_abi.h>

#include <memory>
#include <string>

namespace qr7test {

using qr7cpu::optix::Module;

// A module of the image file at `path` on a context of `device`; fails the test if it does not load.
std::shared_ptr<Module> loadImageFile(const char* path, int device = 0);

// A ray state as the launch would fill it for one call: a unit ray along +z from the origin,
// tmin 0, tmax 100, on `device`.
qr7cpu::RayState rayState(int device = 0);

// Runs the entry point through the module's trampoline; fails the test if there is no such entry.
void callEntry(const Module& module, const char* entry, qr7cpu::RayState& state);

}  // namespace qr7test
