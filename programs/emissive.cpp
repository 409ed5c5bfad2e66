// The emissive material: radiance colour x light_emission, nothing reflected.
#include "common/material.h"

extern "C" void __closesthit__emissive() { quillray::programs::describeHit(quillray::programs::MaterialModel::Emissive); }
