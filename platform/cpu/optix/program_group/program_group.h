// An OptiX program group on the CPU device: the programs of one SBT record, resolved to their
// functions when the group is created, so a launch calls them without looking anything up.
//
// A group belongs to the context it was created on and keeps its modules loaded for as long as
// it lives.
#pragma once

#include "context/device_context.h"
#include "module/module.h"

#include <qr7cpu/module_abi.h>
#include <qr7cpu/optix.h>

#include <memory>

namespace qr7cpu::optix {

// One entry point and the module it lives in; empty when the group has no such program.
struct Program {
    std::shared_ptr<Module> module;
    ProgramFn function = nullptr;

    explicit operator bool() const { return function != nullptr; }
    // Runs the program through its module's trampoline with `state` as the current ray.
    void call(RayState& state) const { module->call()(function, &state); }
};

class ProgramGroup {
public:
    static std::shared_ptr<ProgramGroup> raygen(std::shared_ptr<DeviceContext> context, Program program);
    // `program` is empty for a miss group without a module, which does nothing.
    static std::shared_ptr<ProgramGroup> miss(std::shared_ptr<DeviceContext> context, Program program);
    // `intersection` is empty for triangles and for curves (whose intersection the traversal
    // provides); `primitiveType` says which primitives the group's records serve.
    static std::shared_ptr<ProgramGroup> hitGroup(std::shared_ptr<DeviceContext> context, Program closestHit,
                                                  Program intersection, OptixPrimitiveType primitiveType);

    ProgramGroup(std::shared_ptr<DeviceContext> context, OptixProgramGroupKind kind, Program entry, Program closestHit,
                 Program intersection, OptixPrimitiveType primitiveType);
    ProgramGroup(const ProgramGroup&) = delete;
    ProgramGroup& operator=(const ProgramGroup&) = delete;

    DeviceContext& context() const { return *m_context; }
    OptixProgramGroupKind kind() const { return m_kind; }

    // The ray-generation or miss program.
    const Program& entry() const { return m_entry; }
    // Hit groups.
    const Program& closestHit() const { return m_closestHit; }
    const Program& intersection() const { return m_intersection; }
    OptixPrimitiveType primitiveType() const { return m_primitiveType; }

private:
    const std::shared_ptr<DeviceContext> m_context;
    const OptixProgramGroupKind m_kind;
    const Program m_entry;
    const Program m_closestHit;
    const Program m_intersection;
    const OptixPrimitiveType m_primitiveType;
};

}  // namespace qr7cpu::optix
