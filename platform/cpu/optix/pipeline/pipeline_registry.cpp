#include "pipeline/pipeline_registry.h"

#include "common/handle_table.h"

#include <bit>
#include <cstdint>

namespace qr7cpu::optix {
namespace {

// The tag of pipeline handles, next to those of handle_table.h.
constexpr HandleKind kPipelineHandleKind = HandleKind{0xC5};

HandleTable<Pipeline>& pipelines() {
    static auto* table = new HandleTable<Pipeline>(kPipelineHandleKind);  // leaked: see process_exit.h
    return *table;
}

uint64_t handleValue(OptixPipeline handle) { return std::bit_cast<uint64_t>(handle); }

}  // namespace

OptixPipeline registerPipeline(std::shared_ptr<Pipeline> pipeline) {
    return std::bit_cast<OptixPipeline>(pipelines().insert(std::move(pipeline)));
}

std::shared_ptr<Pipeline> findPipeline(OptixPipeline handle) { return pipelines().find(handleValue(handle)); }

std::shared_ptr<Pipeline> unregisterPipeline(OptixPipeline handle) {
    return pipelines().remove(handleValue(handle));
}

bool retirePipeline(OptixPipeline handle) { return pipelines().retire(handleValue(handle)); }

}  // namespace qr7cpu::optix
