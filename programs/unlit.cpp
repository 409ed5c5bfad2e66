// The unlit material: the surface shows its colour as it is, whatever the light; paths end there.
#include "common/material.h"

extern "C" void __closesthit__unlit() { quillray::programs::describeHit(quillray::programs::MaterialModel::Unlit); }
