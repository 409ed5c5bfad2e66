// A unidirectional path tracer with next-event estimation, combined with BSDF sampling by
// multiple importance sampling (power heuristic), for the emitters (the scene's lights and
// emissive primitives, one chosen per hit by the light tree: emitter_sampling.h) and a textured
// environment. Lights are seen by radiance rays (emitters.h). See docs/programs.md for the whole
// model.
#include "path_tracer.h"

#include "emitter_sampling.h"

#include "../common/bsdf.h"
#include "../common/environment.h"
#include "../common/firefly_controls.h"
#include "../common/media_stack.h"
#include "../common/occlusion.h"
#include "../common/path_state.h"
#include "../common/ray_offset.h"

#include <device_program.h>

#include <cmath>

namespace quillray::programs {
namespace {

struct SegmentRange {
    unsigned beforeRoulette;  // scatterings every path gets
    unsigned maximum;         // the most scatterings of a path
};

// However long a range the host asks for, a path ends after this many scatterings: a closed box
// of mirrors would otherwise keep a launch (and any break waiting for its subframe) going for ever.
constexpr int kMostPathSegments = 1024;

int clampedSegments(int segments) {
    if (segments < 1)
        return 1;
    return segments > kMostPathSegments ? kMostPathSegments : segments;
}

// path_seg_range = (scatterings before Russian roulette may end a path, most scatterings). The
// ray leaving the last scattering is traced too, so a path has at most maximum + 1 segments.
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
    const float keep = minOf(1.0f, maxOf(0.05f, 2.0f * maxComponent(path.throughput)));
    if (path.sampler.next1D() >= keep)
        return false;
    path.throughput *= 1.0f / keep;
    return true;
}

// How the last direction of the path was chosen, for the weights of what it finds.
struct Scatter {
    float pdf = 0.0f;
    bool specular = true;  // the camera ray and specular bounces: nothing else could find it
    ScatterOrigin from;

    float weightAgainst(float otherPdf) const { return specular ? 1.0f : powerHeuristic(pdf, otherPdf); }
};

void traceRadiance(PathState& path, float3 origin, float3 direction, float tmin) {
    path.hitFound = false;
    unsigned low, high;
    packPointer(&path, low, high);
    optixTrace(params.handle, origin, direction, tmin, INFINITY, 0.0f, 1u, OPTIX_RAY_FLAG_DISABLE_ANYHIT,
               RAY_TYPE_RADIANCE, RAY_TYPE_COUNT, RAY_TYPE_RADIANCE, low, high);
}

void addLightsAlong(PathState& path, float3 origin, float3 direction, float tmin, float tmax, const Scatter& scatter) {
    forEachLightPassed(origin, direction, tmin, tmax, [&](unsigned index, const LightHit& hit) {
        const float weight =
            scatter.specular ? 1.0f : scatter.weightAgainst(emitterSamplingDensity(scatter.from, index, hit.pdf));
        path.add(hit.radiance * weight);
    });
}

// An emissive primitive that next-event estimation samples shares its light with it. The density
// is that of the scattering vertex, which the ray may lie several traces behind (boundaries of
// media it crossed as false hits): the distance is taken from there, not from the last trace.
float emissionWeight(const SurfaceHit& hit, float3 direction, const Scatter& scatter) {
    if (scatter.specular || hit.emitter == kNotAnEmitter)
        return 1.0f;
    const float distance = length(hit.surface.position - scatter.from.position);
    return scatter.weightAgainst(emissiveHitDensity(scatter.from, hit.emitter, direction, distance));
}

void addEnvironment(PathState& path, float3 direction, const Scatter& scatter) {
    float weight = 1.0f;
    if (!scatter.specular && texturedEnvironment()) {
        const EnvironmentDistribution& environment = EnvironmentDistribution::current();
        weight = environment.empty() ? 1.0f : scatter.weightAgainst(environment.pdf(direction));
    }
    path.add(environmentRadiance(direction) * weight);
}

// One light sample through a shadow ray towards a point `distance` away (infinitely far for the
// environment), weighted against the BSDF's density for its direction: the path's next
// direction, which every scattering vertex traces, could find the same light.
void addLightSample(PathState& path, const SurfaceHit& hit, float3 wo, float3 direction, float distance,
                    float3 weight, float pdf) {
    if (dot(hit.surface.geometricNormal, direction) <= 0.0f || maxComponent(weight) <= 0.0f)
        return;
    float bsdfPdf;
    const float3 f = evaluateBsdf(hit.bsdf, wo, direction, bsdfPdf);
    if (!(maxComponent(f) > 0.0f))
        return;
    const RayStart start = rayStart(hit.surface, false, params.scene_epsilon);
    if (!unoccluded(start.origin, direction, start.tmin, distance - start.tmin))
        return;
    path.add(f * weight * powerHeuristic(pdf, bsdfPdf));
}

ScatterOrigin scatterOrigin(const SurfaceHit& hit) { return {hit.surface.position, hit.surface.geometricNormal}; }

// Next-event estimation: one emitter chosen by the light tree, and the textured environment once.
void addDirectLight(PathState& path, const SurfaceHit& hit, float3 wo) {
    float u1, u2;
    path.sampler.next2D(u1, u2);
    LightSample sample;
    if (sampleOneEmitter(scatterOrigin(hit), u1, u2, sample))
        addLightSample(path, hit, wo, sample.direction, sample.distance, sample.weight, sample.pdf);
    if (!texturedEnvironment())
        return;
    const EnvironmentDistribution& environment = EnvironmentDistribution::current();
    if (environment.empty())
        return;
    float pdf;
    path.sampler.next2D(u1, u2);
    const float3 direction = environment.sample(u1, u2, pdf);
    if (pdf > 0.0f)
        addLightSample(path, hit, wo, direction, INFINITY, environmentRadiance(direction) * (1.0f / pdf), pdf);
}

bool dispersive(float3 ior) { return ior.x != ior.y || ior.y != ior.z; }

float component(float3 v, int channel) { return channel == 0 ? v.x : channel == 1 ? v.y : v.z; }

// A dielectric surface's index on its inside over the index on its outside. Where either side
// disperses, the path refracts one colour channel: chosen once per path, the others dropped.
float relativeIndex(PathState& path, float3 inside, float3 outside, int& channel) {
    if (!dispersive(inside) && !dispersive(outside))
        return inside.x / outside.x;
    if (channel < 0) {
        channel = std::min(2, static_cast<int>(path.sampler.next1D() * 3.0f));
        const float3 only[3] = {{3.0f, 0.0f, 0.0f}, {0.0f, 3.0f, 0.0f}, {0.0f, 0.0f, 3.0f}};
        path.throughput *= only[channel];
    }
    return component(inside, channel) / component(outside, channel);
}

void recordFirstHit(PathState& path, const SurfaceHit& hit, float distance) {
    path.albedo = hit.albedo;
    path.normal = hit.surface.shadingNormal;
    path.firstHit = {hit.surface.position, distance, hit.id};
}

// Surfaces hidden from the camera let a camera ray through, and a ray crosses the boundaries of
// media inside a medium of higher priority; a bounded number of either per segment, so a ray
// caught between coincident surfaces still ends.
constexpr int kMostHiddenSurfaces = 64;
constexpr int kMostFalseBoundaries = 64;

void tracePath(PathState& path, float3 origin, float3 direction) {
    const SegmentRange range = segmentRange();
    float tmin = 0.0f;
    float travelled = 0.0f;  // of the camera ray, through hidden surfaces
    int hiddenSurfaces = 0;
    int falseBoundaries = 0;
    int channel = -1;
    bool blurred = false;  // the path has scattered off a surface with a density
    Scatter scatter;
    MediaStack media;
    for (;;) {
        traceRadiance(path, origin, direction, tmin);
        const float distance = path.hitFound ? path.hit.distance : INFINITY;
        path.throughput *= media.current().transmittance(distance);
        addLightsAlong(path, origin, direction, tmin, distance, scatter);
        if (!path.hitFound) {
            if (!path.isCameraRay())
                addEnvironment(path, direction, scatter);
            return;
        }
        if (blurred)
            roughenGlossyLobe(path.hit.bsdf);
        const SurfaceHit& hit = path.hit;
        const bool dielectric = hit.bsdf.kind == BsdfKind::Dielectric;
        const Boundary boundary = dielectric ? media.boundary(hit.medium, hit.bsdf.frontFace) : Boundary{true, {}};
        const bool hidden = hit.hiddenFromCamera && ++hiddenSurfaces <= kMostHiddenSurfaces;
        if (hidden || !boundary.real) {
            if (!boundary.real) {
                if (++falseBoundaries > kMostFalseBoundaries)
                    return;
                media.cross(hit.medium, hit.bsdf.frontFace);
            }
            const RayStart start = rayStart(hit.surface, true, params.scene_epsilon);
            travelled += dot(start.origin - origin, direction);  // along the ray: the offset is off it
            origin = start.origin;
            tmin = start.tmin;
            continue;
        }
        if (path.isCameraRay())
            recordFirstHit(path, hit, travelled + distance);
        // Weighted as the light sample at the vertex the ray left weighs the same light, which
        // that vertex took even when it was the last scattering.
        path.add(hit.emission * emissionWeight(hit, direction, scatter));
        // At most range.maximum scatterings: the ray of the last one only gathers what it finds.
        if (hit.bsdf.kind == BsdfKind::None || path.segment >= range.maximum)
            return;
        ++path.segment;

        const float3 wo = -direction;
        if (hit.bsdf.hasDensity())
            addDirectLight(path, hit, wo);
        const float eta = dielectric ? relativeIndex(path, hit.bsdf.ior, boundary.outside.ior, channel) : 1.0f;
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
            media.cross(hit.medium, hit.bsdf.frontFace);
        scatter = {sample.pdf, sample.specular, scatterOrigin(hit)};
        falseBoundaries = 0;
        blurred = blurred || !sample.specular;
        if (path.segment >= range.beforeRoulette && !survivesRoulette(path))
            return;
        const RayStart start = rayStart(hit.surface, sample.transmitted, params.scene_epsilon);
        origin = start.origin;
        direction = sample.direction;
        tmin = start.tmin;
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
    path.sampler = Sampler::forSample(pixel.index, params.accum_frames + params.sample_offset);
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
