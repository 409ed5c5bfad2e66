// Module creation through the function table, with the options the library uses.
#pragma once

#include "optix_library.h"

#include <string>

namespace qr7test {

OptixModuleCompileOptions moduleCompileOptions();
OptixPipelineCompileOptions pipelineCompileOptions(const char* launchParamsName = "params");

// A context on `device`; fails the test if it cannot be created.
OptixDeviceContext createContext(int device, const OptixDeviceContextOptions* options = nullptr);

struct Creation {
    OptixResult result = OPTIX_ERROR_UNKNOWN;
    OptixModule module = nullptr;
    std::string log;       // what the call wrote into its 8 KiB log buffer
    size_t logSize = 0;    // the size it reported
};

// optixModuleCreateFromPTX on `image` with an 8 KiB log buffer, as the library calls it.
Creation createModule(OptixDeviceContext context, const std::string& image, const char* launchParamsName = "params");

// A module made from the image file at `path`; fails the test if it cannot be created.
OptixModule loadModule(OptixDeviceContext context, const char* path);

}  // namespace qr7test
