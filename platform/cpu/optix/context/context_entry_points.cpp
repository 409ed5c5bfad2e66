// optixDeviceContextCreate, optixDeviceContextDestroy and the context settings.
#include "common/entry_points.h"
#include "common/process_exit.h"
#include "context/context_call.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/runtime.h>

#include <new>

namespace qr7cpu::optix {
namespace {

bool isValidValidationMode(OptixDeviceContextValidationMode mode) {
    return mode == OPTIX_DEVICE_CONTEXT_VALIDATION_MODE_OFF || mode == OPTIX_DEVICE_CONTEXT_VALIDATION_MODE_ALL;
}

// A CUDA context on the CPU device does not say which device it belongs to, so contexts are
// created on the calling thread's current device, and an explicit CUDA context must be that one.
bool isCurrentCudaContext(CUcontext cudaContext) {
    // The caller passes only a non-null cudaContext, so a thread without a current context, where
    // this stays null, never matches.
    CUcontext current = nullptr;
    return cuCtxGetCurrent(&current) == CUDA_SUCCESS && current == cudaContext;
}

}  // namespace

OptixResult optixDeviceContextCreate(CUcontext fromContext, const OptixDeviceContextOptions* options,
                                     OptixDeviceContext* context) {
    // Runs before the arguments are checked, so an injected fault wins over a bad argument. No
    // context exists yet, hence the current device.
    if (const OptixResult fault = injectedFault("optixDeviceContextCreate", currentDevice()))
        return fault;
    // Null options are replaced by a value-initialized structure, which then passes through the
    // same checks as the caller's own.
    const OptixDeviceContextOptions settings = options ? *options : OptixDeviceContextOptions{};
    // The level is checked before the cast to unsigned below: -1 is refused here instead of
    // turning into a huge level that would let every message through.
    if (!context || !isValidLogLevel(settings.logCallbackLevel) || !isValidValidationMode(settings.validationMode))
        return OPTIX_ERROR_INVALID_VALUE;
    if (deviceCount() < 1)
        return OPTIX_ERROR_CUDA_NOT_INITIALIZED;

    const LogCallback callback{settings.logCallbackFunction, settings.logCallbackData,
                               static_cast<unsigned>(settings.logCallbackLevel)};
    if (fromContext && !isCurrentCudaContext(fromContext)) {
        // No context exists yet to log through, so a temporary Logger carries the message. It
        // arrives only if the callback level is at least 2.
        Logger(callback).log(LogLevel::Error, "CONTEXT",
                             "The CUDA context is not the calling thread's current one; the CPU device "
                             "creates OptiX contexts only on the current CUDA context");
        return OPTIX_ERROR_INVALID_VALUE;
    }
    try {
        // The handle is written only after registration succeeds, so running out of memory leaves
        // *context untouched.
        const auto created = std::make_shared<DeviceContext>(currentDevice(), callback);
        *context = registerContext(created);
        // Sent at level 4, so callbacks with a lower level do not see it.
        created->logger().log(LogLevel::Print, "DISKCACHE", "Cache is a no-op on the CPU device");
        return OPTIX_SUCCESS;
    } catch (const std::bad_alloc&) {
        return OPTIX_ERROR_HOST_OUT_OF_MEMORY;
    }
}

OptixResult optixDeviceContextDestroy(OptixDeviceContext context) {
    std::shared_ptr<DeviceContext> found;
    // OPTIX_SUCCESS is 0, so the branch is taken only on failure.
    if (const OptixResult result = resolveContext("optixDeviceContextDestroy", context, found))
        return result;
    // During exit the objects a context owns may depend on libraries already torn down.
    if (processExiting())
        return retireContext(context) ? OPTIX_SUCCESS : OPTIX_ERROR_INVALID_DEVICE_CONTEXT;
    // Can be null although the handle resolved above, when another thread destroys the context in
    // between; that call then reports an invalid context.
    const std::shared_ptr<DeviceContext> released = unregisterContext(context);
    if (!released)
        return OPTIX_ERROR_INVALID_DEVICE_CONTEXT;
    // Done explicitly, because `found` and calls running on other threads may still share the
    // context, and its destructor waits for the last of them.
    released->objects().releaseAll();
    return OPTIX_SUCCESS;
}

// Once this returns, the previous callback is no longer running and its data may be released; see
// Logger.
OptixResult optixDeviceContextSetLogCallback(OptixDeviceContext context, OptixLogCallback callbackFunction,
                                             void* callbackData, unsigned int callbackLevel) {
    std::shared_ptr<DeviceContext> found;
    if (const OptixResult result = resolveContext("optixDeviceContextSetLogCallback", context, found))
        return result;
    // Level 5 or above fails here and the old callback stays in place.
    if (!isValidLogLevel(callbackLevel))
        return OPTIX_ERROR_INVALID_VALUE;
    found->logger().setCallback({callbackFunction, callbackData, callbackLevel});
    return OPTIX_SUCCESS;
}

OptixResult optixDeviceContextSetCacheEnabled(OptixDeviceContext context, int enabled) {
    std::shared_ptr<DeviceContext> found;
    if (const OptixResult result = resolveContext("optixDeviceContextSetCacheEnabled", context, found))
        return result;
    // Stricter than C truth values: 2 is an error, not "on".
    if (enabled != 0 && enabled != 1)
        return OPTIX_ERROR_INVALID_VALUE;
    found->setCacheEnabled(enabled == 1);
    return OPTIX_SUCCESS;
}

OptixResult optixDeviceContextGetCacheEnabled(OptixDeviceContext context, int* enabled) {
    std::shared_ptr<DeviceContext> found;
    if (const OptixResult result = resolveContext("optixDeviceContextGetCacheEnabled", context, found))
        return result;
    // The handle is resolved first, so a bad handle together with a null pointer reports the
    // handle.
    if (!enabled)
        return OPTIX_ERROR_INVALID_VALUE;
    *enabled = found->cacheEnabled() ? 1 : 0;
    return OPTIX_SUCCESS;
}

}  // namespace qr7cpu::optix
