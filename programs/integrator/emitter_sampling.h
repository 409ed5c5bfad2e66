// The path tracer's use of the emitters (the scene's lights and emissive primitives) through the
// light tree of the launch parameters: one emitter sample per hit for next-event estimation,
// and the density with which that sampling would have found what a BSDF sample found, for the
// multiple-importance weights of both.
#pragma once

#include "../common/emitters.h"
#include "../common/light_tree.h"
#include "../common/ray_offset.h"
#include "../common/vector_math.h"

#include <device_program.h>

namespace quillray::programs {

// Where a scattered ray left from: the point and normal that next-event estimation there chose
// its emitter for.
struct ScatterOrigin {
    float3 position{0.0f, 0.0f, 0.0f};
    float3 normal{0.0f, 0.0f, 1.0f};
};

// One emitter, chosen by the tree with u1 and sampled with what is left of u1 and with u2: the
// sample's weight and density include the probability of the choice. False when nothing can
// light the point. On an emissive primitive the sample's distance ends short of the point
// sampled (ray_offset.h), so that a shadow ray towards it does not find the primitive itself.
inline bool sampleOneEmitter(const ScatterOrigin& at, float u1, float u2, LightSample& sample) {
    if (!params.light_tree)
        return false;
    const EmitterChoice choice = chooseEmitter(params.light_tree, at.position, at.normal, u1);
    // A light that is not finite spoils the probabilities: its samples show the bad colour.
    if (choice.probability == 0.0f || choice.emitter >= params.emitter_count)
        return false;
    const EmitterData& emitter = params.emitters[choice.emitter];
    sample = sampleEmitter(emitter, at.position, choice.u, u2);
    sample.weight *= 1.0f / choice.probability;
    sample.pdf *= choice.probability;
    if (!isLight(emitter)) {
        const float3 onEmitter = at.position + sample.direction * sample.distance;
        sample.distance -= rayEndMargin(onEmitter, emitterSize(emitter), params.scene_epsilon);
    }
    return true;
}

// The density in solid angle with which sampleOneEmitter from `at` picks emitter `index` and the
// direction that found it, given the emitter's own density `pdf` for that direction.
inline float emitterSamplingDensity(const ScatterOrigin& at, unsigned index, float pdf) {
    if (!params.light_tree || index >= params.emitter_count)
        return 0.0f;
    return pdf * emitterProbability(params.light_tree, params.emitters[index], at.position, at.normal);
}

// The density for a radiance ray from `at` that hit emissive primitive `index` at `distance`.
inline float emissiveHitDensity(const ScatterOrigin& at, unsigned index, float3 direction, float distance) {
    if (index >= params.emitter_count)
        return 0.0f;
    return emitterSamplingDensity(at, index, emitterDensity(params.emitters[index], at.position, direction, distance));
}

// Calls found(emitter index, hit) for every light a radiance ray passes between tmin and tmax.
template <class Found>
void forEachLightPassed(float3 origin, float3 direction, float tmin, float tmax, Found&& found) {
    if (params.light_tree)
        forEachLightAlong(params.light_tree, params.emitters, origin, direction, tmin, tmax, found);
}

}  // namespace quillray::programs
