// The closest-hit program of occlusion rays for every material: whatever is hit blocks the
// shadow ray (payload register 0 = 1).
#include <device_program.h>

extern "C" void __closesthit__occlusion() { optixSetPayload_0(1u); }
