// Sample slots and their gather: which pixel each sample slot of a device renders, and how the
// slots' sums become the running image.
#pragma once

#include <qr7cpu/vector_types.h>

#include <cstdint>

namespace quillray {

using qr7cpu::float4;
using qr7cpu::uint2;

// One thread per slot: 8x8 tiles, each tile row cut into groups of D neighbouring tiles; the
// device at `offset` takes tile ((row + offset) mod D) of every group.
void fillSamples(int offset, int deviceCount, int width, int height, uint2* slots);

// The gathers take a run of slots per thread (element_runs.h): launch
// threadsForElements(sampleCount) threads.

// The first gather of an accumulation: the call's mean replaces the estimate.
void _gatherResults0(const float4* colourSums, float4* estimates, float4* out, const float4* albedoSums,
                     float4* albedoOut, const float4* normalSums, float4* normalOut, float inv, const uint2* slots,
                     int sampleCount, int width, int height);

// Later gathers blend the call's mean into the estimate with weight alpha.
void _gatherResultsN(const float4* colourSums, float4* estimates, float4* out, const float4* albedoSums,
                     float4* albedoOut, const float4* normalSums, float4* normalOut, float inv, float alpha,
                     const uint2* slots, int sampleCount, int width, int height);

// The slot sums of a whole image (image order, as the gather writes it): slot i takes its
// pixel's value; padding slots are left alone.
void _scatterToSlots(const float4* image, float4* sums, const uint2* slots, int sampleCount, int width, int height);

}  // namespace quillray
