#include "pipeline/pipeline.h"

#include <algorithm>
#include <bit>

namespace qr7cpu::optix {
namespace {

uint64_t handleValue(OptixProgramGroup handle) { return std::bit_cast<uint64_t>(handle); }

std::vector<Pipeline::Group> sortedByHandle(std::vector<Pipeline::Group> groups) {
    std::sort(groups.begin(), groups.end(),
              [](const auto& a, const auto& b) { return handleValue(a.handle) < handleValue(b.handle); });
    return groups;
}

}  // namespace

Pipeline::Pipeline(std::shared_ptr<DeviceContext> context, std::vector<Group> groups,
                   std::vector<std::shared_ptr<const Module>> modules, std::string launchParamsName,
                   unsigned maxTraceDepth)
    : m_context(std::move(context)),
      m_groups(sortedByHandle(std::move(groups))),
      m_modules(std::move(modules)),
      m_launchParamsName(std::move(launchParamsName)),
      m_maxTraceDepth(maxTraceDepth) {}

bool Pipeline::contains(OptixProgramGroup handle) const {
    const auto it = std::lower_bound(m_groups.begin(), m_groups.end(), handleValue(handle),
                                     [](const Group& group, uint64_t key) { return handleValue(group.handle) < key; });
    return it != m_groups.end() && it->handle == handle;
}

}  // namespace qr7cpu::optix
