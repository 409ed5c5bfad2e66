// Why a build (or a size query) refused its inputs: the result and the log line that says so.
#pragma once

#include <qr7cpu/optix.h>

#include <optional>
#include <string>

namespace qr7cpu::optix {

struct BuildError {
    OptixResult result;
    std::string message;
};

// Empty when the step succeeded.
using BuildStatus = std::optional<BuildError>;

inline BuildError invalidInput(std::string message) { return {OPTIX_ERROR_INVALID_VALUE, std::move(message)}; }
inline BuildError unsupportedInput(std::string message) { return {OPTIX_ERROR_NOT_SUPPORTED, std::move(message)}; }

}  // namespace qr7cpu::optix
