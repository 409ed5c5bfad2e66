// The pinhole camera: one path per sample slot and subframe, through a random point of the
// slot's pixel.
//
// The view comes from the launch parameters: `eye`, and U, V, W, the half-extents of the image
// plane and the vector from the eye to its centre. Sample row 0 looks along -V, the bottom of the
// view; the gather puts sample row 0 into the last image row, so images come out top row first.
//
// Writes per slot: the colour sum (w counts the samples), the albedo and normal sums of the
// first hit when those buffers exist; per pixel, on the first subframe after the accumulation
// was reset, the hit-position and id images of the first hit (see docs/device-programs.md).
#include "common/path_state.h"
#include "common/vector_math.h"

#include <device_program.h>

#include <cmath>

namespace quillray::programs {
namespace {

struct Pixel {
    unsigned x, y;
    unsigned index;       // y * width + x
    unsigned imageIndex;  // where the gather puts it: (height - 1 - y) * width + x
};

float3 pinholeDirection(const Pixel& pixel, Random& random) {
    const float sx = (static_cast<float>(pixel.x) + random.uniform()) / static_cast<float>(params.width);
    const float sy = (static_cast<float>(pixel.y) + random.uniform()) / static_cast<float>(params.height);
    return normalize(params.U * (2.0f * sx - 1.0f) + params.V * (2.0f * sy - 1.0f) + params.W);
}

struct SegmentRange {
    unsigned beforeRoulette;  // segments every path gets
    unsigned maximum;
};

// path_seg_range = (segments before Russian roulette may end a path, most segments of a path).
SegmentRange segmentRange() {
    const int maximum = params.path_seg_range.y < 1 ? 1 : params.path_seg_range.y;
    const int beforeRoulette = params.path_seg_range.x < 1 ? 1 : params.path_seg_range.x;
    return {static_cast<unsigned>(beforeRoulette), static_cast<unsigned>(maximum)};
}

// Russian roulette: a path goes on with the probability of its throughput's largest component
// (between 5% and 95%) and is weighted up to stay unbiased.
bool survivesRoulette(PathState& path) {
    const float keep = std::fmin(0.95f, std::fmax(0.05f, maxComponent(path.throughput)));
    if (path.random.uniform() >= keep)
        return false;
    path.throughput *= 1.0f / keep;
    return true;
}

void tracePath(PathState& path, float3 origin, float3 direction) {
    const SegmentRange range = segmentRange();
    float tmin = 0.0f;
    for (;;) {
        path.scattered = false;
        unsigned low, high;
        packPointer(&path, low, high);
        optixTrace(params.handle, origin, direction, tmin, INFINITY, 0.0f, 1u, OPTIX_RAY_FLAG_DISABLE_ANYHIT,
                   RAY_TYPE_RADIANCE, RAY_TYPE_COUNT, RAY_TYPE_RADIANCE, low, high);
        ++path.segment;
        if (!path.scattered || path.segment >= range.maximum)
            return;
        if (path.segment >= range.beforeRoulette && !survivesRoulette(path))
            return;
        origin = path.origin;
        direction = path.direction;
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
}  // namespace quillray::programs

extern "C" void __raygen__pinhole() {
    using namespace quillray::programs;
    const unsigned slot = optixGetLaunchIndex().x;
    const quillray::uint2 sample = params.sample_indices[slot];
    if (sample.x >= params.width || sample.y >= params.height)
        return;  // a padding slot: no pixel
    const Pixel pixel{sample.x, sample.y, sample.y * params.width + sample.x,
                      (params.height - 1 - sample.y) * params.width + sample.x};

    PathState path;
    path.random = Random::forSample(pixel.index, params.accum_frames);
    const float3 direction = pinholeDirection(pixel, path.random);
    tracePath(path, params.eye, direction);

    const float3 colour = isFinite(path.radiance) ? path.radiance : params.bad_color;
    accumulate(params.sample_accum, slot, {colour.x, colour.y, colour.z, 1.0f});
    accumulate(params.albedo_accum, slot, {path.albedo.x, path.albedo.y, path.albedo.z, 1.0f});
    accumulate(params.normal_accum, slot, {path.normal.x, path.normal.y, path.normal.z, 0.0f});
    if (params.accum_frames == 0)
        writeFirstHit(pixel, path.firstHit);
}
