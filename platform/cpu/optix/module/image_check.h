// The checks a module image passes before it is loaded. Loading runs the image's constructors,
// so everything that can be learnt from its bytes is checked first: that it is no PTX text, a
// well-formed x86-64 shared object, built for this module ABI, without a SONAME, and that it
// defines the launch-parameter variable.
#pragma once

#include "module/module_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qr7cpu::optix {

// What the loader needs to know about an image that passed.
struct ImageLayout {
    std::vector<std::string> entryNames;  // exported functions named with an entry prefix
    uint64_t launchParamsSize = 0;        // 0 when no launch-parameter variable was asked for
};

// `launchParamsName` may be null or empty: the pipeline has no launch parameters.
std::optional<ModuleError> checkModuleImage(std::span<const unsigned char> image, const char* launchParamsName,
                                            ImageLayout& layout);

}  // namespace qr7cpu::optix
