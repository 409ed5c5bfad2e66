// Loading the OptiX driver library and its function table.
#pragma once

#include "foundation/gpu.h"

namespace quillray {

// Finds the OptiX driver library (QUILLRAY_OPTIX_LIBRARY, else next to this library, else the
// system library path), resolves optixQueryFunctionTable and fills `table` for ABI version 60.
// On failure the table is left all zero.
OptixResult loadOptixFunctionTable(OptixFunctionTable& table);

}  // namespace quillray
