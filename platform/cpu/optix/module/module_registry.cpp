#include "module/module_registry.h"

#include "common/handle_table.h"

#include <bit>
#include <cstdint>

namespace qr7cpu::optix {
namespace {

HandleTable<Module>& modules() {
    static auto* table = new HandleTable<Module>(HandleKind::Module);  // leaked: see process_exit.h
    return *table;
}

uint64_t handleValue(OptixModule handle) { return std::bit_cast<uint64_t>(handle); }

}  // namespace

OptixModule registerModule(std::shared_ptr<Module> module) {
    return std::bit_cast<OptixModule>(modules().insert(std::move(module)));
}

std::shared_ptr<Module> findModule(OptixModule handle) { return modules().find(handleValue(handle)); }

std::shared_ptr<Module> unregisterModule(OptixModule handle) { return modules().remove(handleValue(handle)); }

bool retireModule(OptixModule handle) { return modules().retire(handleValue(handle)); }

}  // namespace qr7cpu::optix
