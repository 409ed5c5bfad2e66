// The metal material: GGX microfacets with roughness base_roughness (0 is a perfect mirror),
// reflectance colour x reflectivity_index at normal incidence rising to reflectivity_range at
// grazing angles (Schlick), with the energy of multiple scattering kept.
#include "common/material.h"

extern "C" void __closesthit__metal() { quillray::programs::describeHit(quillray::programs::MaterialModel::Metal); }
