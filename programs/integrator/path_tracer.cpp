// A unidirectional path tracer with next-event estimation, combined with BSDF sampling by
// multiple importance sampling (power heuristic), for the scene's lights and a textured
// environment. Lights are seen by radiance rays (lights.h); emissive surfaces are found only by
// the paths. See docs/programs.md for the whole model.
#include "path_tracer.h"

#include "../common/bsdf.h"
#include "../common/environment.h"
#include "../common/lights.h"
#include "../common/occlusion.h"
#include "../common/path_state.h"

#include <device_program.h>

#include <cmath>

namespace quillray::programs {
namespace {

struct SegmentRange {
    unsigned beforeRoulette;  // segments every path gets
    unsigned maximum;
};

// However long a range the host asks for, a path ends after this many segments: a closed box of
// mirrors would otherwise keep a launch (and any break waiting for its subframe) going for ever.
constexpr int kMostPathSegments = 1024;

int clampedSegments(int segments) {
    if (segments < 1)
        return 1;
    return segments > kMostPathSegments ? kMostPathSegments : segments;
}

// path_seg_range = (segments before Russian roulette may end a path, most segments of a path).
SegmentRange segmentRange() {
    const int maximum = clampedSegments(params.path_seg_range.y);
    const int beforeRoulette = clampedSegments(params.path_seg_range.x);
    return {static_cast<unsigned>(beforeRoulette), static_cast<unsigned>(maximum)};
}

// Russian roulette: a path goes on with probability twice its throughput's largest component,
// at least 5% and at most 1, and is weighted up to stay unbiased. A path whose throughput is
// still half or more always goes on: ending it saves less time than its added noise costs
// (measured by bench/time_to_quality, docs/performance.md). The draw is taken either way, so
// every frame's path takes the same dimensions for the same purpose.
bool survivesRoulette(PathState& path) {
    const float keep = std::fmin(1.0f, std::fmax(0.05f, 2.0f * maxComponent(path.throughput)));
    if (path.sampler.next1D() >= keep)
        return false;
    path.throughput *= 1.0f / keep;
    return true;
}

// How the last direction of the path was chosen, for the weights of what it finds.
struct Scatter {
    float pdf = 0.0f;
    bool specular = true;  // the camera ray and specular bounces: nothing else could find it

    float weightAgainst(float otherPdf) const { return specular ? 1.0f : powerHeuristic(pdf, otherPdf); }
};

// The medium a path travels through: the inside of the dielectric it last entered.
struct Medium {
    float3 absorption{0.0f, 0.0f, 0.0f};
    bool inside = false;

    float3 transmittance(float distance) const {
        auto channel = [distance](float sigma) { return sigma > 0.0f ? std::exp(-sigma * distance) : 1.0f; };
        return {channel(absorption.x), channel(absorption.y), channel(absorption.z)};
    }
};

void traceRadiance(PathState& path, float3 origin, float3 direction, float tmin) {
    path.hitFound = false;
    unsigned low, high;
    packPointer(&path, low, high);
    optixTrace(params.handle, origin, direction, tmin, INFINITY, 0.0f, 1u, OPTIX_RAY_FLAG_DISABLE_ANYHIT,
               RAY_TYPE_RADIANCE, RAY_TYPE_COUNT, RAY_TYPE_RADIANCE, low, high);
}

void addLightsAlong(PathState& path, float3 origin, float3 direction, float tmin, float tmax, const Scatter& scatter) {
    for (unsigned i = 0; i < params.light_count; ++i) {
        LightHit hit;
        if (intersectLight(params.lights[i], origin, direction, tmin, tmax, hit))
            path.add(hit.radiance * scatter.weightAgainst(hit.pdf));
    }
}

void addEnvironment(PathState& path, float3 direction, const Scatter& scatter) {
    float weight = 1.0f;
    if (!scatter.specular && texturedEnvironment()) {
        const EnvironmentDistribution& environment = EnvironmentDistribution::current();
        weight = environment.empty() ? 1.0f : scatter.weightAgainst(environment.pdf(direction));
    }
    path.add(environmentRadiance(direction) * weight);
}

// Whether the path scatters from this hit, so that BSDF samples can also find the lights.
enum class Strategies { LightOnly, LightAndBsdf };

// One light sample through a shadow ray, weighted against the BSDF's density for its direction
// when the path's next direction could find the same light.
void addLightSample(PathState& path, const SurfaceHit& hit, float3 wo, float3 direction, float distance,
                    float3 weight, float pdf, Strategies strategies) {
    if (dot(hit.surface.geometricNormal, direction) <= 0.0f || maxComponent(weight) <= 0.0f)
        return;
    float bsdfPdf;
    const float3 f = evaluateBsdf(hit.bsdf, wo, direction, bsdfPdf);
    if (!(maxComponent(f) > 0.0f))
        return;
    if (!unoccluded(hit.surface.position, direction, distance))
        return;
    path.add(f * weight * (strategies == Strategies::LightOnly ? 1.0f : powerHeuristic(pdf, bsdfPdf)));
}

// Next-event estimation: every light once, and the textured environment once.
void addDirectLight(PathState& path, const SurfaceHit& hit, float3 wo, Strategies strategies) {
    const float3 position = hit.surface.position;
    for (unsigned i = 0; i < params.light_count; ++i) {
        float u1, u2;
        path.sampler.next2D(u1, u2);
        const LightSample sample = sampleLight(params.lights[i], position, u1, u2);
        addLightSample(path, hit, wo, sample.direction, sample.distance - params.scene_epsilon, sample.weight,
                       sample.pdf, strategies);
    }
    if (!texturedEnvironment())
        return;
    const EnvironmentDistribution& environment = EnvironmentDistribution::current();
    if (environment.empty())
        return;
    float u1, u2, pdf;
    path.sampler.next2D(u1, u2);
    const float3 direction = environment.sample(u1, u2, pdf);
    if (pdf > 0.0f)
        addLightSample(path, hit, wo, direction, INFINITY, environmentRadiance(direction) * (1.0f / pdf), pdf,
                       strategies);
}

// The colour channel a dispersive dielectric refracts: chosen once per path, the others dropped.
float refractionIndex(PathState& path, const Bsdf& bsdf, int& channel) {
    if (!bsdf.dispersive())
        return bsdf.ior.x;
    if (channel < 0) {
        channel = std::min(2, static_cast<int>(path.sampler.next1D() * 3.0f));
        const float3 only[3] = {{3.0f, 0.0f, 0.0f}, {0.0f, 3.0f, 0.0f}, {0.0f, 0.0f, 3.0f}};
        path.throughput *= only[channel];
    }
    return channel == 0 ? bsdf.ior.x : channel == 1 ? bsdf.ior.y : bsdf.ior.z;
}

void recordFirstHit(PathState& path, const SurfaceHit& hit, float distance) {
    path.albedo = hit.albedo;
    path.normal = hit.surface.shadingNormal;
    path.firstHit = {hit.surface.position, distance, hit.id};
}

// Surfaces hidden from the camera let a camera ray through; a bounded number, so a ray caught
// between coincident surfaces still ends.
constexpr int kMostHiddenSurfaces = 64;

void tracePath(PathState& path, float3 origin, float3 direction) {
    const SegmentRange range = segmentRange();
    float tmin = 0.0f;
    float travelled = 0.0f;  // of the camera ray, through hidden surfaces
    int hiddenSurfaces = 0;
    int channel = -1;
    Scatter scatter;
    Medium medium;
    for (;;) {
        traceRadiance(path, origin, direction, tmin);
        const float distance = path.hitFound ? path.hit.distance : INFINITY;
        if (medium.inside)
            path.throughput *= medium.transmittance(distance);
        addLightsAlong(path, origin, direction, tmin, distance, scatter);
        if (!path.hitFound) {
            if (!path.isCameraRay())
                addEnvironment(path, direction, scatter);
            return;
        }
        const SurfaceHit& hit = path.hit;
        if (hit.hiddenFromCamera && ++hiddenSurfaces <= kMostHiddenSurfaces) {
            origin = hit.surface.position;
            travelled += distance;
            tmin = params.scene_epsilon;
            continue;
        }
        if (path.isCameraRay())
            recordFirstHit(path, hit, travelled + distance);
        path.add(hit.emission);
        ++path.segment;
        if (hit.bsdf.kind == BsdfKind::None)
            return;

        const float3 wo = -direction;
        const bool last = path.segment >= range.maximum;
        if (hit.bsdf.hasDensity())
            addDirectLight(path, hit, wo, last ? Strategies::LightOnly : Strategies::LightAndBsdf);
        if (last)
            return;
        const float eta = hit.bsdf.kind == BsdfKind::Dielectric ? refractionIndex(path, hit.bsdf, channel) : 1.0f;
        const float uLobe = path.sampler.next1D();
        float u1, u2;
        path.sampler.next2D(u1, u2);
        BsdfSample sample;
        if (!sampleBsdf(hit.bsdf, wo, eta, uLobe, u1, u2, sample))
            return;
        if (!isFinite(sample.direction) || !isFinite(sample.weight)) {
            path.radiance = {NAN, NAN, NAN};  // a bad parameter: the sample shows bad_color
            return;
        }
        // A direction on the wrong side of the true surface would leak light through it.
        const float side = dot(sample.direction, hit.surface.geometricNormal);
        if (sample.transmitted ? side >= 0.0f : side <= 0.0f)
            return;
        path.throughput *= sample.weight;
        if (sample.transmitted)
            medium = {hit.absorption, hit.bsdf.frontFace};
        scatter = {sample.pdf, sample.specular};
        if (path.segment >= range.beforeRoulette && !survivesRoulette(path))
            return;
        origin = hit.surface.position;
        direction = sample.direction;
        tmin = params.scene_epsilon;
    }
}

void accumulate(float4* sums, unsigned slot, float4 value) {
    if (!sums)
        return;
    float4& sum = sums[slot];
    if (params.subframe == 0)
        sum = value;
    else
        sum = {sum.x + value.x, sum.y + value.y, sum.z + value.z, sum.w + value.w};
}

void writeFirstHit(const Pixel& pixel, const FirstHit& hit) {
    const float3& p = hit.position;
    params.hitpos_buffer[pixel.imageIndex] = {p.x, p.y, p.z, hit.distance};
    params.id_buffer[pixel.imageIndex] = hit.id;
}

}  // namespace

void renderSlot(CameraRayGenerator generate) {
    const unsigned slot = optixGetLaunchIndex().x;
    const quillray::uint2 sample = params.sample_indices[slot];
    if (sample.x >= params.width || sample.y >= params.height)
        return;  // a padding slot: no pixel
    const Pixel pixel{sample.x, sample.y, sample.y * params.width + sample.x,
                      (params.height - 1 - sample.y) * params.width + sample.x};

    PathState path;
    path.sampler = Sampler::forSample(pixel.index, params.accum_frames);
    const CameraRay ray = generate(pixel, path.sampler);
    if (!ray.valid)
        path.alpha = 0.0f;
    else if (isFinite(ray.origin) && isFinite(ray.direction))
        tracePath(path, ray.origin, ray.direction);
    else
        path.radiance = {NAN, NAN, NAN};  // a broken view

    // Bad inputs show bad_color, in the guides too: the denoiser must never see a NaN. A broken
    // normal faces the camera (the gather normalises it: it must not be zero either).
    const float3 colour = isFinite(path.radiance) ? path.radiance : params.bad_color;
    const float3 albedo = isFinite(path.albedo) ? path.albedo : params.bad_color;
    const float3 normal = isFinite(path.normal) ? path.normal : float3{0.0f, 0.0f, 1.0f};
    accumulate(params.sample_accum, slot, {colour.x, colour.y, colour.z, path.alpha});
    accumulate(params.albedo_accum, slot, {albedo.x, albedo.y, albedo.z, 1.0f});
    accumulate(params.normal_accum, slot, {normal.x, normal.y, normal.z, 0.0f});
    if (params.accum_frames == 0)
        writeFirstHit(pixel, path.firstHit);
}

}  // namespace quillray::programs
