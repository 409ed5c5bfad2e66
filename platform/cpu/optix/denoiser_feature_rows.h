// The guide features of a run of pixels, seen by the filter's inner loops, which are instantiated
// for each number of feature planes (0, 3 or 6) so that the feature distance unrolls completely.
#pragma once

#include "denoiser_planes.h"

#include <type_traits>

namespace qr7cpu::optix {

template <unsigned K>
struct FeatureRows {
    const float* plane[K == 0 ? 1 : K];

    // The run starts at pixel `offset` of the planes.
    FeatureRows(const FeaturePlanes& planes, size_t offset) {
        for (unsigned f = 0; f < K; ++f)
            plane[f] = planes.plane[f] + offset;
    }

    // Squared distance between the features of element i of these rows and of `other`. Both are
    // indexed alike, so that loops over i read consecutive floats.
    float distance(const FeatureRows& other, unsigned i) const {
        float sum = 0.0f;
        for (unsigned f = 0; f < K; ++f) {
            const float d = plane[f][i] - other.plane[f][i];
            sum += d * d;
        }
        return sum;
    }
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
