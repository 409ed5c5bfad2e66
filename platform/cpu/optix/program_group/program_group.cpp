/*
 * Builds program groups of three kinds through one constructor, which moves its arguments into
 * const members. Each factory fills the slots its kind uses and passes an empty Program for the
 * rest, so a slot that converts to false means the group has no such program. Nothing is validated
 * here: callers must pass programs that are already resolved.
 */
#include "program_group/program_group.h"

namespace qr7cpu::optix {

ProgramGroup::ProgramGroup(std::shared_ptr<DeviceContext> context, OptixProgramGroupKind kind, Program entry,
                           Program closestHit, Program intersection, OptixPrimitiveType primitiveType)
    : m_context(std::move(context)),
      m_kind(kind),
      m_entry(std::move(entry)),
      m_closestHit(std::move(closestHit)),
      m_intersection(std::move(intersection)),
      m_primitiveType(primitiveType) {}

std::shared_ptr<ProgramGroup> ProgramGroup::raygen(std::shared_ptr<DeviceContext> context, Program program) {
    // A ray-generation group serves no primitives; the constructor still needs a primitive type,
    // so this value carries no information.
    return std::make_shared<ProgramGroup>(std::move(context), OPTIX_PROGRAM_GROUP_KIND_RAYGEN, std::move(program),
                                          Program{}, Program{}, OPTIX_PRIMITIVE_TYPE_CUSTOM);
}

std::shared_ptr<ProgramGroup> ProgramGroup::miss(std::shared_ptr<DeviceContext> context, Program program) {
    return std::make_shared<ProgramGroup>(std::move(context), OPTIX_PROGRAM_GROUP_KIND_MISS, std::move(program),
                                          Program{}, Program{}, OPTIX_PRIMITIVE_TYPE_CUSTOM);
}

std::shared_ptr<ProgramGroup> ProgramGroup::hitGroup(std::shared_ptr<DeviceContext> context, Program closestHit,
                                                     Program intersection, OptixPrimitiveType primitiveType) {
    // The entry slot stays empty, because hit groups are reached through closestHit() and
    // intersection().
    return std::make_shared<ProgramGroup>(std::move(context), OPTIX_PROGRAM_GROUP_KIND_HITGROUP, Program{},
                                          std::move(closestHit), std::move(intersection), primitiveType);
}

}  // namespace qr7cpu::optix
