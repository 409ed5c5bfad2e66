// Device contexts through the function table. The test binary runs with QUILLRAY_CPU_DEVICES=3.
#include "optix_library.h"

#include <qr7cpu/cuda.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace qr7test {
namespace {

// Exercises the context calls of the function table on three CPU devices, checking result codes,
// log messages and handle validity. Creation with a null CUDA context uses the current one, so a
// test picks its device with cudaSetDevice before it creates. Tests that look at logging pass in a
// LogRecorder, which has to stay alive as long as a context may still call it. Contexts are named
// by handles, and one that names no live context must give an error from each call instead of
// reaching another object.
OptixDeviceContext createContext(const OptixDeviceContextOptions* options = nullptr) {
    OptixDeviceContext context = nullptr;
    EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, options, &context), OPTIX_SUCCESS);
    return context;
}

TEST(OptixDeviceContext, CreatesAndDestroysContextsOnEveryDevice) {
    std::set<OptixDeviceContext> contexts;
    for (int device = 0; device < 3; ++device) {
        ASSERT_EQ(cudaSetDevice(device), cudaSuccess);
        for (int i = 0; i < 2; ++i)
            contexts.insert(createContext());
    }
    EXPECT_EQ(contexts.size(), 6u) << "every context has its own handle";
    EXPECT_EQ(contexts.count(nullptr), 0u);
    // Device 2 is still current here, so destroying the contexts of devices 0 and 1 also shows
    // that destruction does not depend on the current device.
    for (OptixDeviceContext context : contexts)
        EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
    // Nothing is created between the two loops, so no slot has been taken again and each handle is
    // simply stale.
    for (OptixDeviceContext context : contexts)
        EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
}

TEST(OptixDeviceContext, AcceptsTheCurrentCudaContext) {
    // A device other than the default one, so that a check against device 0 instead of the current
    // device would fail.
    ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
    CUcontext current = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&current), CUDA_SUCCESS);
    OptixDeviceContext context = nullptr;
    ASSERT_EQ(optix().optixDeviceContextCreate(current, nullptr, &context), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(OptixDeviceContext, RejectsInvalidCreateArguments) {
    LogRecorder recorder;
    OptixDeviceContext context = nullptr;
    EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, nullptr, nullptr), OPTIX_ERROR_INVALID_VALUE);

    // Valid levels run from 0 to 4, so these lie just below the range, just above it and far above
    // it.
    for (const int level : {-1, 5, 1000}) {
        const OptixDeviceContextOptions options = logOptions(recorder, level);
        EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, &options, &context), OPTIX_ERROR_INVALID_VALUE) << level;
    }
    // The level is valid this time, which leaves the validation mode as the only reason for the
    // failure.
    OptixDeviceContextOptions badMode = logOptions(recorder, 4);
    badMode.validationMode = static_cast<OptixDeviceContextValidationMode>(7);
    EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, &badMode, &context), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(context, nullptr) << "a failed create leaves the output alone";
    // Even the bad mode at level 4, where the recorder would receive everything, is reported
    // through the result code alone.
    EXPECT_TRUE(recorder.messages().empty());
}

TEST(OptixDeviceContext, RejectsACudaContextThatIsNotCurrent) {
    // Has to be read before the switch to device 1, while device 0's context is still the current
    // one.
    CUcontext ofDevice0 = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&ofDevice0), CUDA_SUCCESS);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    int notAContext = 0;
    // The first value is a real context of another device, the second a non-null pointer to a
    // plain int. Both must fail in the same way.
    for (CUcontext foreign : {ofDevice0, reinterpret_cast<CUcontext>(&notAContext)}) {
        LogRecorder recorder;
        // Level 2 is the lowest setting that lets through the level 2 message expected below.
        const OptixDeviceContextOptions options = logOptions(recorder, 2);
        OptixDeviceContext context = nullptr;
        EXPECT_EQ(optix().optixDeviceContextCreate(foreign, &options, &context), OPTIX_ERROR_INVALID_VALUE);
        const auto messages = recorder.messages();
        // An ASSERT, because the lines after it index the first message.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].level, 2u);
        EXPECT_NE(messages[0].text.find("current CUDA context"), std::string::npos) << messages[0].text;
    }
}

TEST(OptixDeviceContext, ValidationModeAllIsAccepted) {
    OptixDeviceContextOptions options{};
    options.validationMode = OPTIX_DEVICE_CONTEXT_VALIDATION_MODE_ALL;
    EXPECT_EQ(optix().optixDeviceContextDestroy(createContext(&options)), OPTIX_SUCCESS);
}

TEST(OptixDeviceContext, CreationLogsOneCacheLineAtPrintLevel) {
    for (int level = 0; level <= 4; ++level) {
        SCOPED_TRACE(level);
        LogRecorder recorder;
        const OptixDeviceContextOptions options = logOptions(recorder, level);
        OptixDeviceContext context = createContext(&options);
        // Copied before the context is destroyed, so only messages from its creation are counted.
        const auto messages = recorder.messages();
        // The cache message has level 4, and a callback receives messages up to its own level, so
        // settings 0 to 3 stay silent.
        if (level < 4) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].level, 4u);
            EXPECT_EQ(messages[0].tag, "DISKCACHE");
            EXPECT_LE(messages[0].tag.size(), 12u);
            EXPECT_FALSE(messages[0].text.empty());
        }
        EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
    }
}

TEST(OptixDeviceContext, NoCallbackMeansNoLog) {
    OptixDeviceContextOptions options{};
    options.logCallbackLevel = 4;  // a level without a function logs nowhere, and does not crash
    EXPECT_EQ(optix().optixDeviceContextDestroy(createContext(&options)), OPTIX_SUCCESS);
}

TEST(OptixDeviceContext, SetLogCallbackChecksTheLevel) {
    LogRecorder recorder;
    OptixDeviceContext context = createContext();
    for (unsigned level = 0; level <= 4; ++level)
        EXPECT_EQ(optix().optixDeviceContextSetLogCallback(context, LogRecorder::callback, &recorder, level),
                  OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextSetLogCallback(context, LogRecorder::callback, &recorder, 5),
              OPTIX_ERROR_INVALID_VALUE);
    // Detaches the recorder before the context is destroyed, so the check that follows covers only
    // the calls that set a callback.
    EXPECT_EQ(optix().optixDeviceContextSetLogCallback(context, nullptr, nullptr, 0), OPTIX_SUCCESS);
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

TEST(OptixDeviceContext, CacheEnablingSucceedsAndReadsBack) {
    OptixDeviceContext context = createContext();
    // Starts at a value that is neither 0 nor 1, so a call that returns success without writing
    // the output would be noticed.
    int enabled = -1;
    ASSERT_EQ(optix().optixDeviceContextGetCacheEnabled(context, &enabled), OPTIX_SUCCESS);
    EXPECT_EQ(enabled, 1) << "enabled by default";
    // Ends on 0, the opposite of the default, so the check after the rejected values can tell an
    // unchanged setting from one that was reset to 1.
    for (const int value : {0, 1, 0}) {
        ASSERT_EQ(optix().optixDeviceContextSetCacheEnabled(context, value), OPTIX_SUCCESS);
        ASSERT_EQ(optix().optixDeviceContextGetCacheEnabled(context, &enabled), OPTIX_SUCCESS);
        EXPECT_EQ(enabled, value);
    }
    for (const int invalid : {-1, 2, 7})
        EXPECT_EQ(optix().optixDeviceContextSetCacheEnabled(context, invalid), OPTIX_ERROR_INVALID_VALUE) << invalid;
    ASSERT_EQ(optix().optixDeviceContextGetCacheEnabled(context, &enabled), OPTIX_SUCCESS);
    EXPECT_EQ(enabled, 0) << "a rejected value changes nothing";
    EXPECT_EQ(optix().optixDeviceContextGetCacheEnabled(context, nullptr), OPTIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(optix().optixDeviceContextDestroy(context), OPTIX_SUCCESS);
}

// Every call on a context, made with a handle that names no live context.
void expectInvalidContext(OptixDeviceContext handle) {
    // The other arguments are ones a live context accepts, such as a null callback with level 0,
    // so the handle is the only possible cause of each error.
    int enabled = 0;
    EXPECT_EQ(optix().optixDeviceContextDestroy(handle), OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
    EXPECT_EQ(optix().optixDeviceContextSetLogCallback(handle, nullptr, nullptr, 0),
              OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
    EXPECT_EQ(optix().optixDeviceContextSetCacheEnabled(handle, 1), OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
    EXPECT_EQ(optix().optixDeviceContextGetCacheEnabled(handle, &enabled), OPTIX_ERROR_INVALID_DEVICE_CONTEXT);
}

OptixDeviceContext handleFromValue(uint64_t value) { return std::bit_cast<OptixDeviceContext>(value); }

TEST(OptixDeviceContext, StaleAndGarbageHandlesAreErrors) {
    // Created first and kept alive throughout, because the forged handles below are derived from
    // its value.
    OptixDeviceContext live = createContext();
    const uint64_t liveValue = std::bit_cast<uint64_t>(live);
    OptixDeviceContext destroyed = createContext();
    ASSERT_EQ(optix().optixDeviceContextDestroy(destroyed), OPTIX_SUCCESS);
    // The freed slot is taken again: the old handle must not reach the new context.
    OptixDeviceContext reused = createContext();

    void* heap = std::malloc(64);
    int stack = 0;
    // The last three differ from the live handle in one part each. The XOR flips bit 60 alone and
    // leaves the lower bits, which hold the slot and generation, as they were.
    const OptixDeviceContext invalid[] = {
        nullptr,
        destroyed,
        reinterpret_cast<OptixDeviceContext>(heap),
        reinterpret_cast<OptixDeviceContext>(&stack),
        handleFromValue(~uint64_t(0)),
        handleFromValue(liveValue + 7),                    // a slot that was never used
        handleFromValue(liveValue + (uint64_t(1) << 32)),  // a later generation of a live slot
        handleFromValue(liveValue ^ (uint64_t(1) << 60)),  // another kind of object
    };
    for (OptixDeviceContext handle : invalid) {
        SCOPED_TRACE(std::bit_cast<uint64_t>(handle));
        expectInvalidContext(handle);
    }
    std::free(heap);

    int enabled = 0;
    // The loop above also tried to destroy every invalid handle, so success here shows that none
    // of those calls reached this context.
    EXPECT_EQ(optix().optixDeviceContextGetCacheEnabled(live, &enabled), OPTIX_SUCCESS) << "still alive";
    EXPECT_EQ(optix().optixDeviceContextDestroy(reused), OPTIX_SUCCESS);
    EXPECT_EQ(optix().optixDeviceContextDestroy(live), OPTIX_SUCCESS);
}

// The parameter is the value given to QUILLRAY_CPU_DEVICES.
class OptixWithoutDevices : public testing::TestWithParam<const char*> {};

TEST_P(OptixWithoutDevices, CreateReportsCudaNotInitialized) {
    // Replaces the value the test binary was started with, and must come before the first library
    // call here so that the device table is built from it.
    setenv("QUILLRAY_CPU_DEVICES", GetParam(), 1);
    OptixDeviceContext context = nullptr;
    EXPECT_EQ(optix().optixDeviceContextCreate(nullptr, nullptr, &context), OPTIX_ERROR_CUDA_NOT_INITIALIZED);
    EXPECT_EQ(context, nullptr);
}

// Both settings must lead to the same error. The lambda names the cases NoDevice and Error, and
// wraps the parameter in std::string so that the text is compared and not the pointer.
INSTANTIATE_TEST_SUITE_P(DeviceTables, OptixWithoutDevices, testing::Values("0", "error"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "0" ? std::string("NoDevice") : std::string("Error");
                         });

}  // namespace
}  // namespace qr7test
