// The process-wide registry of live denoisers. An OptixDenoiser is a tagged handle into it
// (handle_table.h), never a pointer.
#pragma once

#include "denoiser/denoiser.h"

#include <qr7cpu/optix.h>

#include <memory>

namespace qr7cpu::optix {

OptixDenoiser registerDenoiser(std::shared_ptr<Denoiser> denoiser);

// The live denoiser the handle names, or null.
std::shared_ptr<Denoiser> findDenoiser(OptixDenoiser handle);

// Invalidates the handle and returns its denoiser, which dies with the last reference to it.
std::shared_ptr<Denoiser> unregisterDenoiser(OptixDenoiser handle);

// Invalidates the handle but never destroys its denoiser (destroy calls during process exit).
bool retireDenoiser(OptixDenoiser handle);

}  // namespace qr7cpu::optix
