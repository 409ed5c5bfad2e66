// A module image made by hand, without the module support code, so that tests can build the
// images the loader must reject: another ABI version (HANDMADE_ABI), no launch-parameter
// variable (HANDMADE_NO_PARAMS) or an unresolvable reference (HANDMADE_UNRESOLVED).
#include <qr7cpu/module_abi.h>

#define HANDMADE_EXPORT __attribute__((visibility("default")))

extern "C" {

HANDMADE_EXPORT QR7_MODULE_ABI_VARIABLE extern const unsigned qr7_module_abi = HANDMADE_ABI;

HANDMADE_EXPORT void qr7_module_init(const qr7cpu::DeviceApi*) {}

HANDMADE_EXPORT void qr7_module_call(qr7cpu::ProgramFn program, qr7cpu::RayState*) { program(); }

#ifndef HANDMADE_NO_PARAMS
HANDMADE_EXPORT QR7_MODULE_ABI_VARIABLE unsigned char params[320];
#endif

#ifdef HANDMADE_UNRESOLVED
void qr7test_missing_function();
HANDMADE_EXPORT void __raygen__calls_missing() { qr7test_missing_function(); }
#else
HANDMADE_EXPORT void __raygen__nothing() {}
#endif

}  // extern "C"
