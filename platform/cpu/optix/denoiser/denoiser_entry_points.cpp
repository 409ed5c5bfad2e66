// The optixDenoiser* entry points. Streams run their work when it is enqueued, so a setup,
// invocation or intensity computation has completed when its call returns.
#include "common/device_range.h"
#include "common/entry_points.h"
#include "common/process_exit.h"
#include "context/context_call.h"
#include "denoiser/denoiser_arguments.h"
#include "denoiser/denoiser_intensity.h"
#include "denoiser/denoiser_registry.h"
#include "denoiser/denoiser_setup.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

namespace qr7cpu::optix {
namespace {

uint64_t handleValue(OptixDenoiser handle) { return std::bit_cast<uint64_t>(handle); }

// Has the signature of ContextObjects::Release, so that releaseAll can drop a denoiser knowing
// nothing but its 64-bit handle.
void releaseDenoiser(uint64_t handle) { unregisterDenoiser(std::bit_cast<OptixDenoiser>(handle)); }

// The start of every entry point on a denoiser: resolve the handle, then let fault injection
// fail the call on the denoiser's device.
OptixResult resolveDenoiser(const char* call, OptixDenoiser handle, std::shared_ptr<Denoiser>& denoiser) {
    // A handle that names no denoiser has no device, so the current one stands in for the
    // injection. An injected fault takes precedence over the invalid handle. Success is zero,
    // which lets callers treat a nonzero result as the failure to return.
    denoiser = findDenoiser(handle);
    if (const OptixResult fault = injectedFault(call, denoiser ? denoiser->context().device() : currentDevice()))
        return fault;
    return denoiser ? OPTIX_SUCCESS : OPTIX_ERROR_INVALID_VALUE;
}

// Logs the reason on the context and passes the result through, so an entry point can refuse in a
// single return statement.
OptixResult refuse(const DeviceContext& context, const char* call, const DenoiserRefusal& refusal) {
    context.logger().log(LogLevel::Error, "DENOISER", "%s: %s", call, refusal.reason.c_str());
    return refusal.result;
}

// Hands out the denoiser's handle and records it with its context, which releases it if the host
// destroys the context first.
OptixResult publish(std::shared_ptr<Denoiser> denoiser, OptixDenoiser* output) {
    // Registration comes first because the context's record needs the handle. The caller's output
    // is written only after both steps have succeeded, so a failed creation leaves it untouched.
    const OptixDenoiser handle = registerDenoiser(denoiser);
    // Refused once releaseAll has closed the list. That pass will not see this denoiser, so the
    // handle has to be withdrawn here or it would stay registered.
    if (!denoiser->context().objects().add(handleValue(handle), releaseDenoiser)) {
        unregisterDenoiser(handle);  // the context was destroyed meanwhile
        return OPTIX_ERROR_INVALID_DEVICE_CONTEXT;
    }
    *output = handle;
    return OPTIX_SUCCESS;
}

std::optional<DenoiserRefusal> checkModel(OptixDenoiserModelKind kind, const OptixDenoiserOptions& options) {
    if (kind != OPTIX_DENOISER_MODEL_KIND_LDR) {
        char reason[96];
        std::snprintf(reason, sizeof(reason), "model kind 0x%x is not available: the CPU device has only the LDR model",
                      unsigned(kind));
        return DenoiserRefusal{OPTIX_ERROR_INVALID_VALUE, reason};
    }
    // Checked strictly here because the Denoiser constructor would take any nonzero value as true.
    if (options.guideAlbedo > 1 || options.guideNormal > 1)
        return DenoiserRefusal{OPTIX_ERROR_INVALID_VALUE, "guideAlbedo and guideNormal are 0 or 1"};
    return std::nullopt;
}

}  // namespace

OptixResult optixDenoiserCreate(OptixDeviceContext contextHandle, OptixDenoiserModelKind modelKind,
                                const OptixDenoiserOptions* options, OptixDenoiser* denoiser) {
    std::shared_ptr<DeviceContext> context;
    // A null context handle is reported as an invalid value, while a non-null handle that names no
    // live context keeps the invalid-context result. Other results, such as an injected fault,
    // pass through unchanged.
    if (const OptixResult result = resolveContext("optixDenoiserCreate", contextHandle, context))
        return result == OPTIX_ERROR_INVALID_DEVICE_CONTEXT && !contextHandle ? OPTIX_ERROR_INVALID_VALUE : result;
    if (!options || !denoiser)
        return OPTIX_ERROR_INVALID_VALUE;
    if (const std::optional<DenoiserRefusal> refusal = checkModel(modelKind, *options))
        return refuse(*context, "optixDenoiserCreate", *refusal);
    // Creating the denoiser and recording it on the context's list allocate memory; running out
    // becomes a result code, so that bad_alloc does not escape to the host.
    try {
        return publish(std::make_shared<Denoiser>(context, *options), denoiser);
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

OptixResult optixDenoiserDestroy(OptixDenoiser handle) {
    // This reference keeps the denoiser, and through it the context, alive after the handle is
    // unregistered; the removal from the context's list below still needs both.
    std::shared_ptr<Denoiser> denoiser;
    if (const OptixResult result = resolveDenoiser("optixDenoiserDestroy", handle, denoiser))
        return result;
    // During process exit the handle is only retired, and the context's list is left alone.
    if (processExiting())
        return retireDenoiser(handle) ? OPTIX_SUCCESS : OPTIX_ERROR_INVALID_VALUE;
    // Two threads may both resolve the same handle above, but only one gets the denoiser back from
    // the registry. The other reports an invalid handle and leaves the list to the first.
    if (!unregisterDenoiser(handle))
        return OPTIX_ERROR_INVALID_VALUE;  // destroyed by another thread meanwhile
    denoiser->context().objects().remove(handleValue(handle));
    return OPTIX_SUCCESS;
}

OptixResult optixDenoiserComputeMemoryResources(const OptixDenoiser handle, unsigned int outputWidth,
                                                unsigned int outputHeight, OptixDenoiserSizes* returnSizes) {
    constexpr const char* call = "optixDenoiserComputeMemoryResources";
    std::shared_ptr<Denoiser> denoiser;
    if (const OptixResult result = resolveDenoiser(call, handle, denoiser))
        return result;
    if (!returnSizes)
        return OPTIX_ERROR_INVALID_VALUE;
    // Dimensions are checked before sizes() computes with them. The scratch size reported without
    // overlap covers what setup and invocation demand for an input of the same dimensions.
    if (const std::optional<DenoiserRefusal> refusal = checkDimensions(outputWidth, outputHeight))
        return refuse(denoiser->context(), call, *refusal);
    *returnSizes = denoiser->sizes(outputWidth, outputHeight);
    return OPTIX_SUCCESS;
}

// Filters nothing: it checks the arguments and writes a small record into the caller's state
// memory. The scratch is checked but neither written nor remembered, as each invocation names its
// own.
OptixResult optixDenoiserSetup(OptixDenoiser handle, CUstream /*stream*/, unsigned int inputWidth,
                               unsigned int inputHeight, CUdeviceptr denoiserState, size_t denoiserStateSizeInBytes,
                               CUdeviceptr scratch, size_t scratchSizeInBytes) {
    constexpr const char* call = "optixDenoiserSetup";
    std::shared_ptr<Denoiser> denoiser;
    if (const OptixResult result = resolveDenoiser(call, handle, denoiser))
        return result;
    // Each check runs only if the previous ones passed, so the first problem is the one logged,
    // and scratchBytes is computed only from dimensions within the limits.
    std::optional<DenoiserRefusal> refusal = checkDimensions(inputWidth, inputHeight);
    if (!refusal)
        refusal = checkMemory("the state", denoiserState, denoiserStateSizeInBytes, kDenoiserStateBytes);
    if (!refusal)
        refusal = checkMemory("the scratch", scratch, scratchSizeInBytes,
                              denoiser->scratchBytes(inputWidth, inputHeight));
    if (refusal)
        return refuse(denoiser->context(), call, *refusal);
    // Ties the state to this handle and to these maximum input dimensions, which checkInvocation
    // reads back. Setting up the same memory again replaces the record.
    DenoiserSetup{DenoiserSetup::kMagic, handleValue(handle), inputWidth, inputHeight}.store(denoiserState);
    return OPTIX_SUCCESS;
}

OptixResult optixDenoiserInvoke(OptixDenoiser handle, CUstream /*stream*/, const OptixDenoiserParams* params,
                                CUdeviceptr denoiserState, size_t denoiserStateSizeInBytes,
                                const OptixDenoiserGuideLayer* guideLayer, const OptixDenoiserLayer* layers,
                                unsigned int numLayers, unsigned int inputOffsetX, unsigned int inputOffsetY,
                                CUdeviceptr scratch, size_t scratchSizeInBytes) {
    constexpr const char* call = "optixDenoiserInvoke";
    std::shared_ptr<Denoiser> denoiser;
    if (const OptixResult result = resolveDenoiser(call, handle, denoiser))
        return result;
    // Filled by position, and several neighbours share a type: swapping the two offsets, or the
    // state and scratch addresses, would still compile. Keep the order of the struct's fields.
    const Invocation invocation{params,       denoiserState, denoiserStateSizeInBytes, guideLayer, layers,
                                numLayers,    inputOffsetX,  inputOffsetY,             scratch,    scratchSizeInBytes};
    DenoiserRefusal refusal;
    // Everything is checked before filtering starts, so a refused invocation leaves the output
    // image as it was.
    const std::optional<FilterImages> images = checkInvocation(handle, *denoiser, invocation, refusal);
    if (!images)
        return refuse(denoiser->context(), call, refusal);
    denoise(*images, scratch);
    return OPTIX_SUCCESS;
}

// Takes no state memory, so unlike an invocation it does not depend on an earlier
// optixDenoiserSetup.
OptixResult optixDenoiserComputeIntensity(OptixDenoiser handle, CUstream /*stream*/, const OptixImage2D* inputImage,
                                          CUdeviceptr outputIntensity, CUdeviceptr scratch,
                                          size_t scratchSizeInBytes) {
    constexpr const char* call = "optixDenoiserComputeIntensity";
    std::shared_ptr<Denoiser> denoiser;
    if (const OptixResult result = resolveDenoiser(call, handle, denoiser))
        return result;
    if (!inputImage)
        return OPTIX_ERROR_INVALID_VALUE;
    DenoiserRefusal refusal;
    const std::optional<DenoiserImage> image = DenoiserImage::check(*inputImage, "the input", refusal);
    if (!image)
        return refuse(denoiser->context(), call, refusal);
    // The result is one float, so its address must be a multiple of the float's alignment: with 4
    // bytes, 0x1002 is refused whatever memory it lies in.
    if (outputIntensity % alignof(float) != 0 || !isDeviceRange(outputIntensity, sizeof(float)))
        return refuse(denoiser->context(), call,
                      {OPTIX_ERROR_INVALID_VALUE, "the output intensity does not lie in device memory"});
    if (std::optional<DenoiserRefusal> problem =
            checkMemory("the scratch", scratch, scratchSizeInBytes, intensityScratchBytes()))
        return refuse(denoiser->context(), call, *problem);
    const float intensity = computeIntensity(*image, scratch);
    std::memcpy(reinterpret_cast<void*>(outputIntensity), &intensity, sizeof(intensity));
    return OPTIX_SUCCESS;
}

}  // namespace qr7cpu::optix
