// The diffuse material: Oren-Nayar with base_roughness as its roughness (0 is Lambert), its own
// emission light_emission x colour, and a metal lobe where a metalness texture asks for one.
#include "common/material.h"

extern "C" void __closesthit__diffuse() { quillray::programs::describeHit(quillray::programs::MaterialModel::Diffuse); }
