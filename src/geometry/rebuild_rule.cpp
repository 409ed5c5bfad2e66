#include "geometry/rebuild_rule.h"

#include <quillray7/records.h>

#include <initializer_list>

namespace quillray {
namespace {

constexpr uint32_t bits(std::initializer_list<uint64_t> bufferIds) {
    uint32_t mask = 0;
    for (const uint64_t id : bufferIds)
        mask |= 1u << id;
    return mask;
}

// Besides buffer 0: the buffers the preprocessing kernels (custom primitives) or the build input
// (meshes, curves) read. Kind 9 shares the parallelepipeds' rule.
uint32_t gasInputBuffers(uint32_t kind) {
    switch (kind) {
    case KindParticleSet:
    case KindParticleSetTex: return bits({4});
    case KindBezier: return bits({3, 5, 6});
    case KindParallelograms: return bits({2, 3});
    case KindParallelepipeds:
    case 9: return bits({2, 3, 4});
    case KindMesh: return bits({2});
    case KindCurvesLinear:
    case KindBSplineQuadratic:
    case KindBSplineCubic:
    case 14: return bits({2, 4});
    default: return 0;
    }
}

}  // namespace

bool uploadChangesGas(uint32_t kind, uint64_t bufferId) {
    if (bufferId == 0)
        return true;
    return bufferId < 32 && (gasInputBuffers(kind) >> bufferId & 1u) != 0;
}

}  // namespace quillray
