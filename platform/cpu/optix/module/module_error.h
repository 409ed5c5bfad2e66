// Why a module could not be created: the OptiX result and the line that goes into the caller's
// log and the context's log.
#pragma once

#include <qr7cpu/optix.h>

#include <string>

namespace qr7cpu::optix {

struct ModuleError {
    OptixResult result = OPTIX_SUCCESS;
    std::string message;
};

}  // namespace qr7cpu::optix
