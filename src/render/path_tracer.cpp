/*
 * Brings a path tracer's devices up and takes them down again. Construction selects the CUDA
 * ordinals, gives each one a context, a stream and a launch parameter block, then builds the
 * images, settings and placeholder scene on top. Handles go into the shared device states as soon
 * as they exist, because teardown, run from the destructor or from a constructor that failed part
 * way, reads those states to learn what to release. Setup errors throw, while teardown errors are
 * only reported so that the remaining steps still run.
 */
#include "render/path_tracer.h"

#include "foundation/checks.h"
#include "foundation/optix_api.h"
#include "geometry/device_geometries.h"
#include "render/device_discovery.h"
#include "render/optix_log.h"

#include <iostream>

namespace quillray {
namespace {

constexpr const char* kPlaceholderProgram = "dummy7_chit.cu::__closesthit__dummy";

// The exception carries the same code whatever the CUDA error was; only its text tells the errors
// apart.
[[noreturn]] void throwCudaError(cudaError_t error) {
    cudaGetLastError();  // reported here; it must not fail the next instance's first check
    throw sutil::Exception(qr7cpu::OPTIX_ERROR_CUDA_ERROR, cudaGetErrorString(error));
}

void reportSetDeviceFailure(cudaError_t error, int ordinal) {
    // Both messages start with a line break because prepareDevices has left its device list open
    // on the current line. Other errors print nothing here; the caller throws for all of them.
    if (error == cudaErrorSetOnActiveProcess)
        std::cout << std::endl << "CUDA is already exclusively running on device " << ordinal << std::endl;
    else if (error == cudaErrorInvalidDevice)
        std::cout << std::endl << "CUDA device " << ordinal << " is not valid." << std::endl;
}

// Release steps run during destruction: a failure is reported on standard error and the
// remaining steps still run, so one failed call does not leak the rest.
template <class Step>
void releaseStep(Step&& step) noexcept {
    // Only exceptions derived from std::exception are caught; anything else would try to leave a
    // noexcept function and end the process.
    try {
        step();
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::flush;
    }
}

}  // namespace

void setDevice(const DeviceState& state) {
    // clang-format off
    CUDA_CHECK(cudaSetDevice(state.device_idx));
    // clang-format on
}

PathTracer::PathTracer(uint32_t width, uint32_t height, uint32_t readbackMode, const SceneVariables& variables,
                       const std::vector<uint32_t>& requestedOrdinals, int optixLogLevel)
    : PathTracer(width, height, readbackMode, variables, Selection{selectDevices(requestedOrdinals)}, optixLogLevel) {}

// The devices are already chosen here, so m_states gets its final length in the initialiser list
// and no state ever has to move.
PathTracer::PathTracer(uint32_t width, uint32_t height, uint32_t readbackMode, const SceneVariables& variables,
                       const Selection& selection, int optixLogLevel)
    : m_states(selection.ordinals.size()), m_width(width), m_height(height) {
    try {
        prepareDevices(selection.ordinals, optixLogLevel);
        createOutputBuffers();
        if (!setReadbackMode(readbackMode))
            throw sutil::Exception("Readback mode not supported.");
        applySize(width, height);
        applyVariables(variables, VariableMode::Initial);
        // What the scene shows while it has no geometry of its own.
        m_placeholderMaterialId = createMaterial(kPlaceholderProgram, kPlaceholderProgram, {}, {}, 0);
        createPlaceholderGeometries();
    } catch (...) {
        // An object whose constructor throws gets no destructor call, so what was prepared has to
        // be released here.
        release();
        throw;
    }
}

PathTracer::~PathTracer() { release(); }

uint32_t PathTracer::cudaOrdinal(uint32_t k) const {
    // With devices 1 and 3 in m_states, k = 1 gives 3 and k = 2 gives 0xFFFFFFFF.
    if (k >= m_states.size())
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(m_states[k].device_idx);
}

void PathTracer::prepareDevices(const std::vector<int>& ordinals, int optixLogLevel) {
    std::cout << "\tSelected devices: [";
    for (size_t i = 0; i < ordinals.size(); ++i) {
        // An ordinal is printed only once its device is ready: 0 and 2 end up as "[0, 2]", but if
        // device 2 fails the line stops at "[0".
        prepareDevice(m_states[i], ordinals[i], optixLogLevel);
        if (i > 0)
            std::cout << ", ";
        std::cout << ordinals[i];
    }
    std::cout << "]" << std::endl << "\tPrimary device: " << ordinals.front() << std::endl;
}

void PathTracer::prepareDevice(DeviceState& state, int ordinal, int optixLogLevel) {
    // Handles start out null so that a release after a failure further down skips what was never
    // created.
    state.sbt = {};
    state.params = {};
    state.raygen_module = state.miss_module = nullptr;
    state.pipeline = nullptr;
    state.raygen_prog_group = state.radiance_miss_group = state.occlusion_miss_group = nullptr;
    state.device_idx = ordinal;

    if (const cudaError_t error = cudaSetDevice(ordinal); error != cudaSuccess) {
        reportSetDeviceFailure(error, ordinal);
        throwCudaError(error);
    }
    // Freeing null releases nothing; it is a trial call that shows whether the runtime works on
    // this device before a context is created.
    if (const cudaError_t error = cudaFree(nullptr); error != cudaSuccess) {
        std::cout << std::endl << "CUDA test operation failed on device " << ordinal << std::endl;
        throwCudaError(error);
    }

    CUcontext cuCtx = nullptr;  // the device's current CUDA context
    OptixDeviceContextOptions options{};
    options.logCallbackFunction = &optixLogCallback;
    options.logCallbackData = nullptr;
    options.logCallbackLevel = optixLogLevel;
    options.validationMode = OPTIX_DEVICE_CONTEXT_VALIDATION_MODE_OFF;
    OptixDeviceContext context = nullptr;
    // clang-format off
    OPTIX_CHECK(optixDeviceContextCreate(cuCtx, &options, &context));
    // Stored before the next check, so that a failure there still leaves the context where
    // releaseDevice finds it.
    state.context = context;
    OPTIX_CHECK(optixDeviceContextSetCacheEnabled(context, 1));
    // clang-format on
    state.modules.setContext(context);

    if (const cudaError_t error = cudaStreamCreate(&state.stream); error != cudaSuccess) {
        std::cout << std::endl << "CUDA stream construction failed on device " << ordinal << std::endl;
        throwCudaError(error);
    }
    if (const cudaError_t error = cudaMalloc(&state.d_params, sizeof(Params)); error != cudaSuccess) {
        std::cout << std::endl << "CUDA memory allocation failed on device " << ordinal << std::endl;
        throwCudaError(error);
    }
}

void PathTracer::release() noexcept {
    // Runs first, while the primary device still has its context and stream.
    releasePostprocessing();
    for (DeviceState& state : m_states)
        releaseDevice(state);
    // An error this instance's calls left behind (a device's pending fault included) belongs to
    // it; the next instance starts clean.
    for (const DeviceState& state : m_states) {
        // Called directly because setDevice can throw, which would end the process in this
        // noexcept function.
        cudaSetDevice(state.device_idx);
        cudaGetLastError();
    }
}

// Goes from users to what they use: pipeline, program groups, modules, then the context they were
// all created in. Device memory follows.
void PathTracer::releaseDevice(DeviceState& state) noexcept {
    if (!state.holdsResources())
        return;
    // clang-format off
    releaseStep([&] { setDevice(state); });
    releaseStep([&] { destroyPipeline(state); });
    if (state.raygen_prog_group)
        releaseStep([&] { OPTIX_CHECK(optixProgramGroupDestroy(state.raygen_prog_group)); });
    if (state.radiance_miss_group)
        releaseStep([&] { OPTIX_CHECK(optixProgramGroupDestroy(state.radiance_miss_group)); });
    if (state.occlusion_miss_group)
        releaseStep([&] { OPTIX_CHECK(optixProgramGroupDestroy(state.occlusion_miss_group)); });
    state.raygen_prog_group = state.radiance_miss_group = state.occlusion_miss_group = nullptr;
    // Each geometry gets a step of its own, so one failure does not keep the others from being
    // released.
    forEachGeometry(state, [](GeometryBase& geometry) { releaseStep([&] { geometry.destroyHitGroups(); }); });
    if (state.placeholder_geometry)
        releaseStep([&] { state.placeholder_geometry->destroyHitGroups(); });
    releaseStep([&] { state.modules.destroy(); });
    if (state.context)
        releaseStep([&] { OPTIX_CHECK(optixDeviceContextDestroy(state.context)); });
    // Cleared even when the destroy call failed, so the handle is not used again.
    state.context = nullptr;
    if (state.stream)
        releaseStep([&] { CUDA_CHECK(cudaStreamDestroy(state.stream)); });
    state.stream = nullptr;
    // cudaFree accepts null, so the memory steps need no test of their own, unlike the OptiX
    // handles above.
    releaseStep([&] { CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.params.lights))); });
    releaseStep([&] { releaseEmitters(state); });
    releaseStep([&] { CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.sbt.raygenRecord))); });
    releaseStep([&] { CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.sbt.missRecordBase))); });
    releaseStep([&] { CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.sbt.hitgroupRecordBase))); });
    releaseStep([&] { CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.d_ias_output_buffer))); });
    releaseStep([&] { releaseSampleBuffers(state); });
    releaseStep([&] { CUDA_CHECK(cudaFree(reinterpret_cast<void*>(state.d_params))); });
    // clang-format on
    state.params.lights = nullptr;
    state.sbt = {};
    state.d_ias_output_buffer = 0;
    state.d_params = 0;
}

}  // namespace quillray
