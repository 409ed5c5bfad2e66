/*
 * Maps a device's sample slots to image pixels and turns per-slot sums into a running image.
 * fillSamples must write the slot table first, since the gathers and the scatter find their pixels
 * through it. _gatherResults0 starts the estimates and output images, and _gatherResultsN then
 * blends into them. Sums and estimates are indexed by slot, outputs by pixel.
 */
#include "sample_kernels.h"

#include "element_runs.h"

#include <qr7cpu/device_math.h>
#include <qr7cpu/kernel.h>

namespace quillray {
namespace {

using qr7cpu::blockDim;
using qr7cpu::blockIdx;
using qr7cpu::threadIdx;

inline float4 scale(const float4& v, float s) { return {v.x * s, v.y * s, v.z * s, v.w * s}; }

// Normalised over all four components with the reciprocal square root.
inline float4 normalized4(const float4& v) {
    return scale(v, qr7cpu::rsqrtf(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w));
}

// p + (c - p) * alpha as one fused multiply-add per component.
inline float4 blendFma(const float4& p, const float4& c, float alpha) {
    return {fmaf(c.x - p.x, alpha, p.x), fmaf(c.y - p.y, alpha, p.y), fmaf(c.z - p.z, alpha, p.z),
            fmaf(c.w - p.w, alpha, p.w)};
}

// Rounds the product separately, so its last bits can differ from blendFma's.
inline float4 blend(const float4& p, const float4& c, float alpha) {
    return {p.x + (c.x - p.x) * alpha, p.y + (c.y - p.y) * alpha, p.z + (c.z - p.z) * alpha,
            p.w + (c.w - p.w) * alpha};
}

// The pixel of slot i, or -1 for a padding slot; sample row 0 lands in the last image row.
inline int64_t pixelOf(const uint2* slots, int i, int width, int height) {
    const int x = int(slots[i].x), y = int(slots[i].y);
    if (x >= width || y >= height)
        return -1;
    // With width 10 and height 4, slot (3, 0) gives 3 * 10 + 3 = 33.
    return int64_t(height - 1 - y) * width + x;
}

}  // namespace

void fillSamples(int offset, int deviceCount, int width, int /*height*/, uint2* slots) {
    // The block index alone is the slot, so launch blocks of one thread.
    const int k = int(blockIdx.x);
    const int S = 8 * deviceCount;
    // Rounded up to whole groups: 2 devices and width 40 give S = 16 and 3 groups, whose columns
    // from 40 on are padding.
    const int tilesX = (width + S - 1) / S;
    const int t = k / 64;
    const int ty = t / tilesX;
    const int tx = t - ty * tilesX;
    const int s = k - 64 * t;
    const int sy = s / 8;
    const int sx = s - 8 * sy;
    // Distinct offsets below deviceCount give each device its own tile in a group. In the example
    // above with offset 0, slot 270 has ty = 1, tx = 1 and col = 1, hence pixel (30, 9).
    const int col = ((ty % deviceCount) + offset) % deviceCount;
    slots[k] = {unsigned(tx * S + 8 * col + sx), unsigned(8 * ty + sy)};
}

void _gatherResults0(const float4* colourSums, float4* estimates, float4* out, const float4* albedoSums,
                     float4* albedoOut, const float4* normalSums, float4* normalOut, float inv, const uint2* slots,
                     int sampleCount, int width, int height) {
    // A negative count would turn into a huge unsigned one, so it becomes an empty run.
    const ElementRun run = elementRunOfThread(uint32_t(sampleCount < 0 ? 0 : sampleCount));
    for (int i = int(run.first); i < int(run.end); ++i) {
        const int64_t pixel = pixelOf(slots, i, width, height);
        if (pixel < 0)
            continue;
        const float4 c = scale(colourSums[i], inv);
        estimates[i] = c;
        out[pixel] = c;
        if (albedoOut)
            albedoOut[pixel] = scale(albedoSums[i], inv);
        // Normalising cancels the sample count, so inv is not needed.
        if (normalOut)
            normalOut[pixel] = normalized4(normalSums[i]);
    }
}

void _gatherResultsN(const float4* colourSums, float4* estimates, float4* out, const float4* albedoSums,
                     float4* albedoOut, const float4* normalSums, float4* normalOut, float inv, float alpha,
                     const uint2* slots, int sampleCount, int width, int height) {
    const ElementRun run = elementRunOfThread(uint32_t(sampleCount < 0 ? 0 : sampleCount));
    for (int i = int(run.first); i < int(run.end); ++i) {
        const int64_t pixel = pixelOf(slots, i, width, height);
        if (pixel < 0)
            continue;
        // The previous colour comes from the slot's estimate, but albedo and normals are blended
        // with their output images, which must therefore persist between calls.
        const float4 q = blendFma(estimates[i], scale(colourSums[i], inv), alpha);
        estimates[i] = q;
        out[pixel] = q;
        if (albedoOut)
            albedoOut[pixel] = blend(albedoOut[pixel], scale(albedoSums[i], inv), alpha);
        // The new normal gets unit length first, so its sum's length cannot distort alpha.
        if (normalOut)
            normalOut[pixel] = normalized4(blend(normalOut[pixel], normalized4(normalSums[i]), alpha));
    }
}

void _scatterToSlots(const float4* image, float4* sums, const uint2* slots, int sampleCount, int width, int height) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    // One slot per thread here, not a run; threads beyond the last slot, as from a rounded-up
    // block, do nothing.
    if (i >= sampleCount)
        return;
    const int64_t pixel = pixelOf(slots, i, width, height);
    if (pixel >= 0)
        sums[i] = image[pixel];
}

}  // namespace quillray
