// Turning an OptixProgramGroupDesc into a program group: the modules must be live and belong to
// the group's context, and every entry name must be an entry point of its kind in its module.
#pragma once

#include "program_group/program_group.h"

#include <qr7cpu/optix.h>

#include <memory>
#include <string>

namespace qr7cpu::optix {

struct ProgramGroupError {
    OptixResult result;
    std::string message;
};

// The group, or null with `error` set.
std::shared_ptr<ProgramGroup> createProgramGroup(const std::shared_ptr<DeviceContext>& context,
                                                 const OptixProgramGroupDesc& description, ProgramGroupError& error);

}  // namespace qr7cpu::optix
