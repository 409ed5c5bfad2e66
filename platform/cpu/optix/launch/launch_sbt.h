// The shader binding table of one launch, checked and resolved before any program runs: every
// record's header names a live program group of the launch's pipeline, of the kind the record is
// used as. The launch keeps the groups alive until it ends, and traces only index the resolved
// arrays: no lookup, lock or reference count per ray.
#pragma once

#include <qr7cpu/module_abi.h>
#include <qr7cpu/optix.h>

#include <memory>
#include <string>
#include <vector>

namespace qr7cpu::optix {

class Pipeline;
class ProgramGroup;

// One program and the trampoline of the module it lives in.
struct ProgramCall {
    ProgramFn function = nullptr;
    ModuleCallFn trampoline = nullptr;

    explicit operator bool() const { return function != nullptr; }
    void operator()(RayState& state) const { trampoline(function, &state); }
};

struct ResolvedRecord {
    ProgramCall program;       // ray generation, miss or closest hit; empty for an empty group
    ProgramCall intersection;  // hit groups of custom primitives
    CUdeviceptr data = 0;      // the record's data block, after its header
};

// The checks of a table's layout that need no record: a ray-generation record, and non-null bases
// and strides that are multiples of 16 and hold a header for non-empty miss and hit tables.
bool checkSbtLayout(const OptixShaderBindingTable& sbt, std::string& problem);

class LaunchSbt {
public:
    // The resolved table, or null with `problem` describing the first record that failed.
    static std::unique_ptr<LaunchSbt> resolve(const Pipeline& pipeline, const OptixShaderBindingTable& sbt,
                                              std::string& problem);

    const ResolvedRecord& raygen() const { return m_raygen; }
    // Null for an index outside the table.
    const ResolvedRecord* miss(unsigned index) const { return index < m_missCount ? &m_miss[index] : nullptr; }
    const ResolvedRecord* hit(unsigned index) const { return index < m_hitCount ? &m_hit[index] : nullptr; }
    unsigned missCount() const { return m_missCount; }
    unsigned hitCount() const { return m_hitCount; }

private:
    class Resolver;

    ResolvedRecord m_raygen;
    std::vector<ResolvedRecord> m_miss;
    std::vector<ResolvedRecord> m_hit;
    unsigned m_missCount = 0;  // the sizes of the two, kept for the bounds checks of every trace
    unsigned m_hitCount = 0;
    std::vector<std::shared_ptr<const ProgramGroup>> m_pinned;
};

}  // namespace qr7cpu::optix
