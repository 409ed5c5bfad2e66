// The process-wide registry of live pipelines. An OptixPipeline is a tagged handle into it
// (handle_table.h), never a pointer.
#pragma once

#include "pipeline/pipeline.h"

#include <qr7cpu/optix.h>

#include <memory>

namespace qr7cpu::optix {

OptixPipeline registerPipeline(std::shared_ptr<Pipeline> pipeline);

// The live pipeline the handle names, or null.
std::shared_ptr<Pipeline> findPipeline(OptixPipeline handle);

// Invalidates the handle and returns its pipeline, which dies with the last reference to it.
std::shared_ptr<Pipeline> unregisterPipeline(OptixPipeline handle);

// Invalidates the handle but never destroys its pipeline (destroy calls during process exit).
bool retirePipeline(OptixPipeline handle);

}  // namespace qr7cpu::optix
