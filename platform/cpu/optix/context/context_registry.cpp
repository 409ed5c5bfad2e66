/*
 * Keeps the process's device contexts in one handle table that holds a shared reference to each,
 * and converts between OptixDeviceContext and the table's 64-bit values by copying bits, so a
 * handle is never followed as a pointer.
 */
#include "context/context_registry.h"

#include "common/handle_table.h"

#include <bit>
#include <cstdint>

namespace qr7cpu::optix {
namespace {

// Built on first use; C++ runs this initialisation once even when several threads arrive together.
HandleTable<DeviceContext>& contexts() {
    static auto* table = new HandleTable<DeviceContext>(HandleKind::DeviceContext);  // leaked: see process_exit.h
    return *table;
}

uint64_t handleValue(OptixDeviceContext handle) { return std::bit_cast<uint64_t>(handle); }

}  // namespace

OptixDeviceContext registerContext(std::shared_ptr<DeviceContext> context) {
    return std::bit_cast<OptixDeviceContext>(contexts().insert(std::move(context)));
}

std::shared_ptr<DeviceContext> findContext(OptixDeviceContext handle) {
    return contexts().find(handleValue(handle));
}

std::shared_ptr<DeviceContext> unregisterContext(OptixDeviceContext handle) {
    return contexts().remove(handleValue(handle));
}

bool retireContext(OptixDeviceContext handle) { return contexts().retire(handleValue(handle)); }

}  // namespace qr7cpu::optix
