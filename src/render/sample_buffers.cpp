// The per-device sample buffers: every device renders its own sample slots, each naming a pixel.
#include "foundation/checks.h"
#include "render/path_tracer.h"
#include "sample_kernels.h"

#include <qr7cpu/kernel.h>

#include <exception>
#include <iostream>
#include <utility>

namespace quillray {
namespace {

// One buffer of `bytes` in device memory, or, when the device is full, in mapped host memory.
void allocWithHostFallback(CUdeviceptr& device, void*& host, size_t bytes, const char* name) {
    // On success host keeps the value the caller passed in. A non-null host pointer is therefore
    // what later tells a host allocation from a device one.
    const cudaError_t error = cudaMalloc(&device, bytes);
    if (error == cudaSuccess)
        return;
    std::cout << name << " buffer allocation failed on device: " << cudaGetErrorString(error) << std::endl
              << "   requested buffer size: " << (bytes >> 20) << " MB" << std::endl
              << "   trying on the host..." << std::endl;
    // Clears the recorded CUDA error. Otherwise a later check that reads the last error would
    // report this handled failure as its own.
    cudaGetLastError();
    if (cudaHostAlloc(&host, bytes, cudaHostAllocMapped) != cudaSuccess) {
        cudaGetLastError();
        // Nulled so that a release after the throw does not try to free host memory that was never
        // allocated.
        host = nullptr;
        throw sutil::Exception(std::string(name) + " buffer allocation failed on host.");
    }
}

// Division rounded up; b must not be zero. For example ceilDiv(1000, 24) is 1023 / 24 = 42, while
// ceilDiv(1080, 8) is exactly 135.
size_t ceilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

}  // namespace

// Each buffer is forgotten before it is freed, so it is released once; a failed release does not
// keep the others.
void PathTracer::releaseSampleBuffers(DeviceState& state) {
    std::exception_ptr failure;
    // The host pointer decides how to free. When it is set, the device value is only the mapped
    // address of the same memory and must not go to cudaFree. When both are null, cudaFree
    // receives null and does nothing.
    const auto release = [&](CUdeviceptr& device, void*& host) {
        const CUdeviceptr devicePointer = std::exchange(device, 0);
        void* const hostPointer = std::exchange(host, nullptr);
        try {
            // clang-format off
            if (hostPointer) CUDA_CHECK(cudaFreeHost(hostPointer));
            else CUDA_CHECK(cudaFree(reinterpret_cast<void*>(devicePointer)));
            // clang-format on
        } catch (...) {
            // Keeps the first failure only; it is rethrown after all five buffers have been
            // handled.
            if (!failure)
                failure = std::current_exception();
        }
    };
    release(state.d_sample_indices, state.h_sample_indices);
    release(state.d_sample_accum, state.h_sample_accum);
    release(state.d_albedo_accum, state.h_albedo_accum);
    release(state.d_normal_accum, state.h_normal_accum);
    release(state.d_sample_l2, state.h_sample_l2);
    if (failure)
        std::rethrow_exception(failure);
}

// A device with no samples needs no buffers and counts as complete. Albedo and normal sums are
// required only while albedoNeeded and normalNeeded say so, which are the same conditions that
// decide their allocation.
bool PathTracer::sampleBuffersComplete(const DeviceState& state) const {
    if (state.num_samples == 0)
        return true;
    return state.d_sample_indices && state.d_sample_accum && state.d_sample_l2 &&
           (!albedoNeeded() || state.d_albedo_accum) && (!normalNeeded() || state.d_normal_accum);
}

void PathTracer::allocSampleBuffers(DeviceState& state, size_t deviceCount) {
    setDevice(state);
    // Counts whole 8 by 8 blocks, with the columns split over the devices and both directions
    // rounded up. For 1000 x 600 on three devices this gives 64 * 75 * 42 = 201600 slots each,
    // 604800 together for 600000 pixels, so some slots are surplus. The count stays set when
    // allocation fails, which is how sampleBuffersComplete notices the missing buffers.
    state.num_samples = static_cast<int>(64 * ceilDiv(m_height, 8) * ceilDiv(m_width, 8 * deviceCount));
    releaseSampleBuffers(state);
    try {
        allocAndFillSampleBuffers(state, deviceCount);
    } catch (...) {
        // No half set: the launch refuses a device without its buffers (sampleBuffersComplete).
        try {
            // A failure in this clean-up is swallowed so that the rethrow below reports the
            // original cause.
            releaseSampleBuffers(state);
        } catch (...) {
        }
        throw;
    }
}

// Expects the old buffers to be released already, as allocSampleBuffers does: it overwrites the
// pointers without freeing them.
void PathTracer::allocAndFillSampleBuffers(DeviceState& state, size_t deviceCount) {
    const size_t n = static_cast<size_t>(state.num_samples);
    // clang-format off
    allocWithHostFallback(state.d_sample_indices, state.h_sample_indices, 8 * n, "Sample indices");
    // The fallback fills only the host pointer. Kernels need the device address of that mapped
    // memory, and without it the buffer would count as missing.
    if (state.h_sample_indices)
        CUDA_CHECK(cudaHostGetDevicePointer( reinterpret_cast<void**>(&state.d_sample_indices), reinterpret_cast<void*>(state.h_sample_indices), 0 ));
    allocWithHostFallback(state.d_sample_accum, state.h_sample_accum, 16 * n, "Sample accumulation");
    if (state.h_sample_accum)
        CUDA_CHECK(cudaHostGetDevicePointer( reinterpret_cast<void**>(&state.d_sample_accum), reinterpret_cast<void*>(state.h_sample_accum), 0 ));
    allocWithHostFallback(state.d_sample_l2, state.h_sample_l2, 16 * n, "Sample L2 accumulation");
    if (state.h_sample_l2)
        CUDA_CHECK(cudaHostGetDevicePointer( reinterpret_cast<void**>(&state.d_sample_l2), reinterpret_cast<void*>(state.h_sample_l2), 0 ));
    // When the sum is not needed its pointer stays null from the release, and the launch
    // parameters below receive that null.
    if (albedoNeeded()) {
        allocWithHostFallback(state.d_albedo_accum, state.h_albedo_accum, 16 * n, "Albedo");
        if (state.h_albedo_accum)
            CUDA_CHECK(cudaHostGetDevicePointer( reinterpret_cast<void**>(&state.d_albedo_accum), reinterpret_cast<void*>(state.h_albedo_accum), 0 ));
    }
    if (normalNeeded()) {
        allocWithHostFallback(state.d_normal_accum, state.h_normal_accum, 16 * n, "Normal");
        if (state.h_normal_accum)
            CUDA_CHECK(cudaHostGetDevicePointer( reinterpret_cast<void**>(&state.d_normal_accum), reinterpret_cast<void*>(state.h_normal_accum), 0 ));
    }
    // clang-format on

    state.params.sample_indices = reinterpret_cast<uint2*>(state.d_sample_indices);
    state.params.sample_accum = reinterpret_cast<float4*>(state.d_sample_accum);
    state.params.albedo_accum = reinterpret_cast<float4*>(state.d_albedo_accum);
    state.params.normal_accum = reinterpret_cast<float4*>(state.d_normal_accum);

    // The device's index in m_states, found by pointer subtraction, so state must be an element of
    // that vector and not a copy. With three devices the positions are 0, 1 and 2.
    const int position = static_cast<int>(&state - m_states.data());
    // Unfilled slots would send the gather outside the image: a failed launch fails the set-up.
    // clang-format off
    CUDA_CHECK(qr7cpu::launchKernel(&fillSamples, dim3(unsigned(state.num_samples)), dim3(1), state.stream, position, static_cast<int>(deviceCount), static_cast<int>(m_width), static_cast<int>(m_height), reinterpret_cast<uint2*>(state.d_sample_indices)));
    // clang-format on
}

void PathTracer::syncAllDevices() {
    for (const DeviceState& state : m_states) {
        // The check applies to the current device, so each one is selected before it is waited
        // for.
        setDevice(state);
        CUDA_SYNC_CHECK();
    }
}

}  // namespace quillray
