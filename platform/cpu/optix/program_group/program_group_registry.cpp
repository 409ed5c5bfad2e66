/*
 * Keeps live program groups in one process-wide handle table and converts between
 * OptixProgramGroup and the table's 64-bit values with bit_cast, so a handle is never
 * dereferenced. Lookups return shared references, which keep a group usable while another thread
 * unregisters it.
 */
#include "program_group/program_group_registry.h"

#include "common/handle_table.h"

#include <bit>
#include <cstdint>

namespace qr7cpu::optix {
namespace {

// The tag of program-group handles, next to those of handle_table.h.
constexpr HandleKind kProgramGroupHandleKind = HandleKind{0xC3};

HandleTable<ProgramGroup>& groups() {
    // Built on first use; initialisation of a function-local static is thread-safe, so concurrent
    // first calls share one table.
    static auto* table = new HandleTable<ProgramGroup>(kProgramGroupHandleKind);  // leaked: see process_exit.h
    return *table;
}

uint64_t handleValue(OptixProgramGroup handle) { return std::bit_cast<uint64_t>(handle); }

}  // namespace

OptixProgramGroup registerProgramGroup(std::shared_ptr<ProgramGroup> group) {
    return std::bit_cast<OptixProgramGroup>(groups().insert(std::move(group)));
}

std::shared_ptr<ProgramGroup> findProgramGroup(OptixProgramGroup handle) {
    return groups().find(handleValue(handle));
}

std::shared_ptr<ProgramGroup> unregisterProgramGroup(OptixProgramGroup handle) {
    return groups().remove(handleValue(handle));
}

bool retireProgramGroup(OptixProgramGroup handle) { return groups().retire(handleValue(handle)); }

}  // namespace qr7cpu::optix
