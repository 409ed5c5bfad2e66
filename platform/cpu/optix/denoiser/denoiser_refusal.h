// Why a denoiser call refuses its arguments: the result it returns and the line it logs.
#pragma once

#include <qr7cpu/optix.h>

#include <string>

namespace qr7cpu::optix {

struct DenoiserRefusal {
    OptixResult result = OPTIX_ERROR_INVALID_VALUE;
    std::string reason;
};

}  // namespace qr7cpu::optix
