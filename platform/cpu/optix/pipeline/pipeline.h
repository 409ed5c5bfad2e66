// An OptiX pipeline on the CPU device: the program groups a launch may name in its shader binding
// table, the modules whose launch-parameter variables every launch fills, and the trace depth.
// It keeps its context, groups and modules alive, and never changes after creation.
#pragma once

#include "context/device_context.h"
#include "module/module.h"

#include <qr7cpu/optix.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qr7cpu::optix {

class ProgramGroup;

// Launches accept trace depths up to this (a closest-hit program may trace once more).
inline constexpr unsigned kMaxTraceDepth = 2;

class Pipeline {
public:
    struct Group {
        OptixProgramGroup handle;
        std::shared_ptr<const ProgramGroup> group;
    };

    Pipeline(std::shared_ptr<DeviceContext> context, std::vector<Group> groups,
             std::vector<std::shared_ptr<const Module>> modules, std::string launchParamsName, unsigned maxTraceDepth);
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    DeviceContext& context() const { return *m_context; }
    unsigned maxTraceDepth() const { return m_maxTraceDepth; }

    // Whether the group with this handle was linked into the pipeline.
    bool contains(OptixProgramGroup handle) const;

    // The modules of native code whose launch-parameter variable a launch fills, each once; none
    // when the pipeline names no launch-parameter variable.
    const std::vector<std::shared_ptr<const Module>>& modules() const { return m_modules; }
    const std::string& launchParamsName() const { return m_launchParamsName; }

private:
    const std::shared_ptr<DeviceContext> m_context;
    const std::vector<Group> m_groups;  // sorted by handle
    const std::vector<std::shared_ptr<const Module>> m_modules;
    const std::string m_launchParamsName;
    const unsigned m_maxTraceDepth;
};

}  // namespace qr7cpu::optix
