// The dielectric material (glass, water): a smooth interface with refraction_index per colour
// channel (different indices disperse light), transmission tinted by the colour, and
// Beer-Lambert absorption inside: subsurface_color is what is left after radiation_length.
#include "common/material.h"

extern "C" void __closesthit__dielectric() {
    quillray::programs::describeHit(quillray::programs::MaterialModel::Dielectric);
}
