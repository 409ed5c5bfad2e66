// QUILLRAY_OPTIX_FAULTS on the device-context entry points. Each test sets the variable before
// its first call; the runtime reads it once per process.
#include "optix_library.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qr7test {
namespace {

// Creation passes a null CUDA context, so the new context belongs to whichever device is current;
// that is why the device is set first. The device stays current for the caller afterwards.
OptixDeviceContext createOn(int device) {
    EXPECT_EQ(cudaSetDevice(device), cudaSuccess);
    OptixDeviceContext context = nullptr;
    EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, nullptr, &context), OPTIX_SUCCESS);
    return context;
}

// A fault without a call number hits every matching call, so both attempts get 7001, which is
// OPTIX_ERROR_INVALID_VALUE. No device has been set yet, so these calls count on device 0.
TEST(OptixFaultInjection, CreateFailsOnTheNamedDevice) {
    setenv("QUILLRAY_OPTIX_FAULTS", "optixDeviceContextCreate@0=7001", 1);
    OptixDeviceContext context = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, nullptr, &context), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(context, nullptr);
    // The fault names device 0 only, so the same entry point still works on device 1.
    OptixDeviceContext other = createOn(1);
    EXPECT_EQ(optix().optixDeviceContextDestroy(other), OPTIX_SUCCESS);
}

// Both calls pass a null output pointer. With "#1" only the first is faulted and returns 7900; the
// second reaches the real argument check and returns 7001. The two codes have to differ for the
// order to be visible.
TEST(OptixFaultInjection, FaultsComeBeforeArgumentChecks) {
    setenv("QUILLRAY_OPTIX_FAULTS", "optixDeviceContextCreate@0#1=7900", 1);
    EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, nullptr, nullptr), OPTIX_ERROR_CUDA_ERROR);
    EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, nullptr, nullptr), OPTIX_ERROR_INVALID_VALUE);
}

TEST(OptixFaultInjection, CacheEnablingFailsOnlyTheKthCallOnItsContextsDevice) {
    // "@1#2" picks the second call made on a device 1 context.
    setenv("QUILLRAY_OPTIX_FAULTS", "optixDeviceContextSetCacheEnabled@1#2=7900", 1);
    OptixDeviceContext onDevice0 = createOn(0);
    OptixDeviceContext onDevice1 = createOn(1);
    // The context keeps its device: the current device no longer matters.
    ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
    EXPECT_EQ(optix().optixDeviceContextSetCacheEnabled(onDevice1, 1), OPTIX_SUCCESS);
    // These calls belong to device 0 and must not advance device 1's count. If they did, the next
    // call on device 1 would no longer be its second and would succeed.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(optix().optixDeviceContextSetCacheEnabled(onDevice0, 1), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextSetCacheEnabled(onDevice1, 1), OPTIX_ERROR_CUDA_ERROR);
    EXPECT_EQ(optix().optixDeviceContextSetCacheEnabled(onDevice1, 1), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(onDevice0), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(onDevice1), OPTIX_SUCCESS);
}

TEST(OptixFaultInjection, AFailedDestroyLeavesTheContextAlive) {
    setenv("QUILLRAY_OPTIX_FAULTS", "optixDeviceContextDestroy@2#1=7001", 1);
    OptixDeviceContext context = createOn(2);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_ERROR_INVALID_VALUE);
    // A successful query on the same handle shows that the injected failure returned before
    // anything was torn down. The second destroy then succeeds, because "#1" covered only the
    // first.
    int enabled = 0;
    EXPECT_EQ(optix().optixDeviceContextGetCacheEnabled(context, &enabled), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

// A null handle has no device of its own, so the fault is matched against the current device. On
// device 1 it fires with 7052; on device 0 the call goes on to the handle check and reports the
// invalid context.
TEST(OptixFaultInjection, UnknownHandlesCountOnTheCurrentDevice) {
    setenv("QUILLRAY_OPTIX_FAULTS", "optixDeviceContextGetCacheEnabled@1=7052", 1);
    int enabled = 0;
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(optix().optixDeviceContextGetCacheEnabled(nullptr, &enabled), OPTIX_ERROR_CUDA_NOT_INITIALIZED);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(optix().optixDeviceContextGetCacheEnabled(nullptr, &enabled), OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
}

}  // namespace
}  // namespace qr7test
