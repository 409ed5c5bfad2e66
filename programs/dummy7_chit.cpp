// The placeholder material's closest-hit program, for radiance and occlusion rays alike. It
// shades nothing: it only marks the ray as having hit, in payload register 0.
#include <device_program.h>

extern "C" void __closesthit__dummy() { optixSetPayload_0(1u); }
