// An accumulation summed elsewhere made the instance's own: the sums go into every device's slot
// sums, and the gather of one launch of that many samples turns them into the running estimate and
// the images, so post-processing, the denoiser and later launches see what a local render of the
// same samples would have left.
#include "foundation/checks.h"
#include "foundation/cuda_buffer.h"
#include "launch_config.h"
#include "render/path_tracer.h"
#include "sample_kernels.h"

#include <qr7cpu/kernel.h>

#include <string>
#include <vector>

namespace quillray {
namespace {

void requireFitting(const AccumulationSums& sums, uint32_t width, uint32_t height, bool albedo, bool normal) {
    if (width == 0)
        throw sutil::Exception("The instance has no image since a failed resize: call ApiResize.");
    const uint64_t pixels = uint64_t(width) * height;
    if (sums.pixelCount != pixels)
        throw sutil::Exception("The sums hold " + std::to_string(sums.pixelCount) + " pixels; the image has " +
                               std::to_string(width) + " x " + std::to_string(height) + ".");
    if (!sums.colour)
        throw sutil::Exception("No colour sums given.");
    if (sums.sampleCount == 0)
        throw sutil::Exception("The sums must cover at least one sample.");
    if (albedo && !sums.albedo)
        throw sutil::Exception("Albedo sums are needed: the instance gathers albedo (saved or for the denoiser).");
    if (normal && !sums.normal)
        throw sutil::Exception("Normal sums are needed: the instance gathers normals (saved or for the denoiser).");
}

}  // namespace

void PathTracer::loadAccumulation(const AccumulationSums& sums) {
    const bool albedo = albedoNeeded(), normal = normalNeeded();
    requireFitting(sums, m_width, m_height, albedo, normal);
    const uint64_t pixels = sums.pixelCount;

    // The staging copies live until the gather below has waited for every device.
    std::vector<CUDABuffer> staging;
    staging.reserve(3 * m_states.size());
    const auto toSlots = [&](const float4* image, CUdeviceptr DeviceState::*slotSums) {
        for (DeviceState& state : m_states) {
            setDevice(state);
            CUDABuffer& copy = staging.emplace_back(sizeof(float4), state.device_idx, state.stream);
            copy.upload(image, pixels);
            const LaunchConfig config = computeBlockSize(static_cast<uint32_t>(state.num_samples));
            qr7cpu::launchKernel(&_scatterToSlots, dim3(unsigned(config.grid)), dim3(config.block), state.stream,
                                 reinterpret_cast<const float4*>(copy.devicePtr()),
                                 reinterpret_cast<float4*>(state.*slotSums),
                                 reinterpret_cast<const uint2*>(state.d_sample_indices), state.num_samples,
                                 static_cast<int>(m_width), static_cast<int>(m_height));
        }
    };
    toSlots(sums.colour, &DeviceState::d_sample_accum);
    if (albedo)
        toSlots(sums.albedo, &DeviceState::d_albedo_accum);
    if (normal)
        toSlots(sums.normal, &DeviceState::d_normal_accum);

    setDevice(m_states.front());
    // clang-format off
    if (sums.hitPositions)
        CUDA_CHECK(cudaMemcpy(m_hitPosBuffer->devicePixels(), sums.hitPositions, pixels * sizeof(float4), cudaMemcpyHostToDevice));
    if (sums.ids)
        CUDA_CHECK(cudaMemcpy(m_idBuffer->devicePixels(), sums.ids, pixels * sizeof(uint64_t), cudaMemcpyHostToDevice));
    // clang-format on

    m_accumFrames = sums.sampleCount;
    gatherAndFinish(1.0f, sums.sampleCount, sums.sampleCount);
}

}  // namespace quillray
