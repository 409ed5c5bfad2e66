// The module side of the module-image ABI (qr7cpu/module_abi.h), compiled into every image by
// qr7_add_device_program: the ABI marker, the init function and the program-call trampoline.
#include <qr7cpu/device.h>
#include <qr7cpu/texture.h>

#define QR7_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace qr7cpu::device {

__thread RayState* tl_rayState = nullptr;
const DeviceApi* g_deviceApi = nullptr;

}  // namespace qr7cpu::device

QR7_MODULE_EXPORT QR7_MODULE_ABI_VARIABLE const unsigned qr7_module_abi = qr7cpu::kModuleAbiVersion;

QR7_MODULE_EXPORT void qr7_module_init(const qr7cpu::DeviceApi* api) {
    qr7cpu::device::g_deviceApi = api;
    qr7cpu::moduleTextureTable = api->textures;
}

// Saves and restores the outer state, so that a program that traces can have the programs of
// its trace run in this module on the same thread.
QR7_MODULE_EXPORT void qr7_module_call(qr7cpu::ProgramFn program, qr7cpu::RayState* state) {
    qr7cpu::RayState* const outer = qr7cpu::device::tl_rayState;
    qr7cpu::device::tl_rayState = state;
    program();
    qr7cpu::device::tl_rayState = outer;
}

static_assert(std::is_same_v<decltype(&qr7_module_init), qr7cpu::ModuleInitFn>);
static_assert(std::is_same_v<decltype(&qr7_module_call), qr7cpu::ModuleCallFn>);
