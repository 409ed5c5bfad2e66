// The process-wide registry of live program groups. An OptixProgramGroup is a tagged handle into
// it (handle_table.h), never a pointer; SBT record headers will carry these handles.
#pragma once

#include "program_group/program_group.h"

#include <qr7cpu/optix.h>

#include <memory>

namespace qr7cpu::optix {

OptixProgramGroup registerProgramGroup(std::shared_ptr<ProgramGroup> group);

// The live group the handle names, or null.
std::shared_ptr<ProgramGroup> findProgramGroup(OptixProgramGroup handle);

// Invalidates the handle and returns its group, which dies with the last reference to it.
std::shared_ptr<ProgramGroup> unregisterProgramGroup(OptixProgramGroup handle);

// Invalidates the handle but never destroys its group (destroy calls during process exit).
bool retireProgramGroup(OptixProgramGroup handle);

}  // namespace qr7cpu::optix
