// What the filter's loops know of the guide features: their weighting per guide, and their
// number of planes (0, 3 or 6), for which the loops are instantiated so that feature distances
// unroll completely.
#pragma once

#include "denoiser/denoiser_planes.h"

#include <type_traits>

namespace qr7cpu::optix {

// Factors on the squared feature distance of the first guide's three planes and of the second's.
struct FeatureWeights {
    float first;
    float second;
};

// Calls body(std::integral_constant<unsigned, K>) for the planes' feature count K.
template <class Body>
void withFeatureCount(unsigned count, Body&& body) {
    switch (count) {
    case 0: body(std::integral_constant<unsigned, 0>{}); break;
    case 3: body(std::integral_constant<unsigned, 3>{}); break;
    default: body(std::integral_constant<unsigned, kMaxFeaturePlanes>{}); break;
    }
}

}  // namespace qr7cpu::optix
