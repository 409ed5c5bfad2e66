/*
 * Runs the OptiX denoiser on images in device memory and measures how long it takes. A DeviceImage
 * owns one tightly packed float4 buffer and hands out descriptions of it. A GuidedDenoiser is
 * created and set up once for a fixed size; each invoke then reads such images and writes another.
 * The function table and the device context are made on first use and shared by the process.
 * Outside the destructors, a failed OptiX or CUDA call becomes an exception that names the call
 * and its result code.
 */
#include "guided_denoiser.h"

#include <qr7cpu/cuda.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

extern "C" qr7cpu::OptixQueryFunctionTableFn optixQueryFunctionTable;

namespace qr7bench {
namespace {

using namespace qr7cpu;

void checkOptix(OptixResult result, const char* call) {
    if (result != OPTIX_SUCCESS)
        throw std::runtime_error(std::string(call) + " failed with " + std::to_string(int(result)));
}

void checkCuda(cudaError_t result, const char* call) {
    if (result != cudaSuccess)
        throw std::runtime_error(std::string(call) + " failed with " + std::to_string(int(result)));
}

// If the query fails, the exception leaves the static unset and the next call tries again.
const OptixFunctionTable& optix() {
    static const OptixFunctionTable table = [] {
        OptixFunctionTable filled{};
        checkOptix(optixQueryFunctionTable(OPTIX_ABI_VERSION, 0, nullptr, nullptr, &filled, sizeof(filled)),
                   "optixQueryFunctionTable");
        return filled;
    }();
    return table;
}

// One context for the process, on device 0; it lives until the process exits.
OptixDeviceContext context() {
    static const OptixDeviceContext created = [] {
        OptixDeviceContext context = nullptr;
        checkOptix(optix().optixDeviceContextCreate(nullptr, nullptr, &context), "optixDeviceContextCreate");
        return context;
    }();
    return created;
}

void* deviceAllocation(size_t bytes) {
    void* memory = nullptr;
    checkCuda(cudaMalloc(&memory, bytes), "cudaMalloc");
    return memory;
}

}  // namespace

DeviceImage::DeviceImage(uint32_t width, uint32_t height)
    : m_width(width), m_height(height), m_pixels(deviceAllocation(size_t(width) * height * sizeof(float4))) {}

DeviceImage::~DeviceImage() { cudaFree(m_pixels); }

// Copies as many pixels as the vector holds, so it must have exactly width * height; a longer one
// would run past the allocation.
void DeviceImage::upload(const std::vector<float4>& pixels) const {
    checkCuda(cudaMemcpy(m_pixels, pixels.data(), pixels.size() * sizeof(float4), cudaMemcpyHostToDevice),
              "cudaMemcpy");
}

std::vector<float4> DeviceImage::download() const {
    std::vector<float4> pixels(size_t(m_width) * m_height);
    checkCuda(cudaMemcpy(pixels.data(), m_pixels, pixels.size() * sizeof(float4), cudaMemcpyDeviceToHost),
              "cudaMemcpy");
    return pixels;
}

// Only describes the memory and does not own it, so the result is valid as long as this
// DeviceImage lives.
OptixImage2D DeviceImage::image() const {
    return {reinterpret_cast<CUdeviceptr>(m_pixels),
            m_width,
            m_height,
            m_width * unsigned(sizeof(float4)),
            unsigned(sizeof(float4)),
            OPTIX_PIXEL_FORMAT_FLOAT4};
}

// Create, query sizes, allocate, then set up: each step uses the result of the one before. `width`
// and `height` must fit the images later passed to invoke.
GuidedDenoiser::GuidedDenoiser(const GuideSet& guides, uint32_t width, uint32_t height) : m_guides(guides) {
    // These switches must agree with the guides that invoke passes, so both are taken from the
    // same GuideSet.
    const OptixDenoiserOptions options{guides.albedo ? 1u : 0u, guides.normal ? 1u : 0u};
    checkOptix(optix().optixDenoiserCreate(context(), OPTIX_DENOISER_MODEL_KIND_LDR, &options, &m_denoiser),
               "optixDenoiserCreate");
    checkOptix(optix().optixDenoiserComputeMemoryResources(m_denoiser, width, height, &m_sizes),
               "optixDenoiserComputeMemoryResources");
    m_state = deviceAllocation(m_sizes.stateSizeInBytes);
    m_scratch = deviceAllocation(m_sizes.withoutOverlapScratchSizeInBytes);
    checkOptix(optix().optixDenoiserSetup(m_denoiser, nullptr, width, height, reinterpret_cast<CUdeviceptr>(m_state),
                                          m_sizes.stateSizeInBytes, reinterpret_cast<CUdeviceptr>(m_scratch),
                                          m_sizes.withoutOverlapScratchSizeInBytes),
               "optixDenoiserSetup");
}

// The denoiser goes first, while the state and scratch memory it was set up with still exist.
GuidedDenoiser::~GuidedDenoiser() {
    optix().optixDenoiserDestroy(m_denoiser);
    cudaFree(m_scratch);
    cudaFree(m_state);
}

void GuidedDenoiser::invoke(const DenoiserInputs& inputs, const DeviceImage& output) const {
    OptixDenoiserGuideLayer guides{};
    if (m_guides.albedo)
        guides.albedo = inputs.albedo.image();
    if (m_guides.normal)
        guides.normal = inputs.normal.image();
    OptixDenoiserLayer layer{};
    layer.input = inputs.colour.image();
    layer.output = output.image();
    OptixDenoiserParams params{};
    params.denoiseAlpha = OPTIX_DENOISER_ALPHA_MODE_COPY;
    checkOptix(
        optix().optixDenoiserInvoke(m_denoiser, nullptr, &params, reinterpret_cast<CUdeviceptr>(m_state),
                                    m_sizes.stateSizeInBytes, &guides, &layer, 1, 0, 0,
                                    reinterpret_cast<CUdeviceptr>(m_scratch), m_sizes.withoutOverlapScratchSizeInBytes),
        "optixDenoiserInvoke");
}

double GuidedDenoiser::medianMilliseconds(const DenoiserInputs& inputs, const DeviceImage& output,
                                          unsigned repetitions) const {
    invoke(inputs, output);  // warms the caches and the worker threads
    std::vector<double> times;
    for (unsigned i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        invoke(inputs, output);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Only the middle element has to be in place, so a full sort is not needed. Five times give
    // the third smallest; four also give the third, the upper of the two middle ones.
    // `repetitions` must be at least 1, or there is no element to read.
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

}  // namespace qr7bench
