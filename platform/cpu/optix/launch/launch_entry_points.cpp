// optixLaunch: check the arguments, fill the launch parameters of the pipeline's modules, resolve
// the shader binding table and run the launch. Streams run their work when it is enqueued, so the
// launch has completed when this returns. A fault of the launch's programs (a faulty record, a
// dead handle, an injected CUDA error) is the device's pending error, which the caller's next
// synchronize reports; optixLaunch itself succeeds, as a GPU's launch returns before it runs.
#include "common/device_range.h"
#include "common/entry_points.h"
#include "common/injected_fault.h"
#include "launch/launch.h"
#include "pipeline/pipeline_registry.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace qr7cpu::optix {
namespace {

// A device runs one launch at a time, as a GPU runs the launches of its queues: the launch
// parameters live in the modules, which the next launch overwrites.
std::mutex& deviceLaunchMutex(int device) {
    static constexpr int kMaxDevices = 64;
    static auto* mutexes = new std::mutex[kMaxDevices];  // leaked: see process_exit.h
    return mutexes[static_cast<unsigned>(device) % kMaxDevices];
}

// The largest launch OptiX accepts: width x height x depth up to 2^30.
constexpr uint64_t kMaxLaunchIndices = uint64_t(1) << 30;

OptixResult refuse(const Pipeline& pipeline, const std::string& reason) {
    pipeline.context().logger().log(LogLevel::Error, "LAUNCH", "optixLaunch: %s", reason.c_str());
    return OPTIX_ERROR_INVALID_VALUE;
}

// An injected CUDA error code is a fault of the launch's programs, before any of them runs; an
// OptiX result is returned as it is.
OptixResult injectLaunchFault(OptixResult fault, int device) {
    if (fault >= OPTIX_ERROR_INVALID_VALUE)
        return fault;
    recordPendingError(device, static_cast<cudaError_t>(fault));
    return OPTIX_SUCCESS;
}

bool checkLaunchParams(const Pipeline& pipeline, CUdeviceptr params, size_t size, std::string& problem) {
    if (size == 0)
        return true;
    if (!isDeviceRange(params, size)) {
        problem = "the launch parameters do not lie in device memory";
        return false;
    }
    for (const auto& module : pipeline.modules()) {
        if (size > module->launchParams().size) {
            problem = "the launch parameters (" + std::to_string(size) + " bytes) are larger than the variable '" +
                      pipeline.launchParamsName() + "' of a module (" + std::to_string(module->launchParams().size) +
                      " bytes)";
            return false;
        }
    }
    return true;
}

// What a GPU does when it fills the pipeline's launch-parameter memory.
void copyLaunchParams(const Pipeline& pipeline, CUdeviceptr params, size_t size) {
    if (size == 0)
        return;
    for (const auto& module : pipeline.modules())
        std::memcpy(module->launchParams().address, reinterpret_cast<const void*>(params), size);
}

}  // namespace

OptixResult optixLaunch(OptixPipeline pipelineHandle, CUstream /*stream*/, CUdeviceptr pipelineParams,
                        size_t pipelineParamsSize, const OptixShaderBindingTable* sbt, unsigned int width,
                        unsigned int height, unsigned int depth) {
    const std::shared_ptr<Pipeline> pipeline = findPipeline(pipelineHandle);
    const int device = pipeline ? pipeline->context().device() : currentDevice();
    if (const OptixResult fault = injectedFault("optixLaunch", device))
        return injectLaunchFault(fault, device);
    if (!pipeline || !sbt)
        return OPTIX_ERROR_INVALID_VALUE;
    std::string problem;
    if (!checkSbtLayout(*sbt, problem) || !checkLaunchParams(*pipeline, pipelineParams, pipelineParamsSize, problem))
        return refuse(*pipeline, problem);
    const uint64_t indices = uint64_t(width) * height * depth;
    if (indices > kMaxLaunchIndices)
        return refuse(*pipeline, "a launch of " + std::to_string(width) + " x " + std::to_string(height) + " x " +
                                     std::to_string(depth) + " indices exceeds the limit of 2^30");
    if (indices == 0)
        return OPTIX_SUCCESS;
    try {
        const std::lock_guard lock(deviceLaunchMutex(device));
        copyLaunchParams(*pipeline, pipelineParams, pipelineParamsSize);
        const Logger& logger = pipeline->context().logger();
        std::unique_ptr<LaunchSbt> resolved = LaunchSbt::resolve(*pipeline, *sbt, problem);
        if (!resolved) {
            LaunchFaults(device, logger).report(cudaErrorIllegalAddress, "%s", problem.c_str());
            return OPTIX_SUCCESS;
        }
        Launch launch({device, pipeline->maxTraceDepth(), {width, height, depth}}, std::move(resolved), logger);
        launch.run();
        return OPTIX_SUCCESS;
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

}  // namespace qr7cpu::optix
