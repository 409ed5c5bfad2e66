// Fault injection through QUILLRAY_CPU_FAULTS and QUILLRAY_OPTIX_FAULTS.
#include "environment.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/kernel.h>
#include <qr7cpu/runtime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace qr7cpu {
namespace {

using testing::HasSubstr;

// Sets fault specifications in the environment and checks that the named calls then fail with the
// chosen code, on the chosen device and at the chosen call number. The single tests cover the
// forms call@device=code and call@device#k=code, the separate counts kept per call and device, and
// counting across threads. A parameterized suite runs one shared body over a table of calls and
// asks each entry whether anything changed. The last suite feeds malformed values, which must be
// dropped whole with a single warning.
constexpr cudaError_t injected = cudaErrorLaunchFailure;  // 719, a code no call returns by itself

void useFaults(const char* value) { test::setVariable("QUILLRAY_CPU_FAULTS", value); }

TEST(Faults, EveryCallForm) {
    test::useDevices("2");
    // 708 is the number behind cudaErrorSetOnActiveProcess. Device 0 stays current throughout, so
    // the item matches the ordinal passed as the argument, not the current device.
    useFaults("cudaSetDevice@1=708");
    EXPECT_EQ(cudaSetDevice(1), cudaErrorSetOnActiveProcess);
    // Reading the last error also resets it to success, so the next call has to fail by itself and
    // not through a leftover code.
    EXPECT_EQ(cudaGetLastError(), cudaErrorSetOnActiveProcess);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorSetOnActiveProcess);
    EXPECT_EQ(currentDevice(), 0) << "a failed call has no effect";
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess) << "other ordinals are not affected";
}

TEST(Faults, KthCallForm) {
    test::useDevices("1");
    // The two 2s are unrelated: #2 picks the second cudaMalloc on device 0, and =2 is the code to
    // return, cudaErrorMemoryAllocation.
    useFaults("cudaMalloc@0#2=2");
    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
    EXPECT_EQ(cudaMalloc(&first, 256), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&second, 256), cudaErrorMemoryAllocation);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(liveDeviceBytes(0), 256u) << "the failed call allocated nothing";
    // The third call succeeds, so an item with #k fires at call k alone and not from call k
    // onwards.
    EXPECT_EQ(cudaMalloc(&third, 256), cudaSuccess);
    cudaFree(first);
    cudaFree(third);
}

TEST(Faults, MultipleItemsCountPerCallAndDevice) {
    test::useDevices("2");
    // The space after the first comma is accepted. Both cudaFree items use the same count for
    // device 1, so calls 1 and 3 there fail with 999 and 1 while calls 2 and 4 succeed.
    useFaults("cudaStreamCreate@0=2, cudaFree@1#1=999,cudaFree@1#3=1");
    cudaStream_t stream = nullptr;
    EXPECT_EQ(cudaStreamCreate(&stream), cudaErrorMemoryAllocation);
    // This free must not advance the count of device 1. If it did, the first free there would
    // already be call 2 and the 999 expected below would not appear.
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess) << "device 0 has no cudaFree item";
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    // Freeing null succeeds and releases nothing when no fault applies, so the results below come
    // from the fault items alone.
    EXPECT_EQ(cudaFree(nullptr), cudaErrorUnknown) << "the test operation takes faults too";
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    cudaStreamDestroy(stream);
}

TEST(Faults, CallsThatNameADeviceCountAgainstIt) {
    test::useDevices("2");
    // These three calls name a device in different ways: by an ordinal argument, by a stream, or
    // by the null stream, which stands for the current device.
    useFaults("cudaGetDeviceProperties@1=719,cudaStreamSynchronize@1=719,cudaMemcpyAsync@1=719");
    cudaDeviceProp prop;
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 1), injected);

    // The stream is created on device 1 and device 0 is made current again, so the stream's device
    // and the current device differ in the checks that follow.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    cudaStream_t onDevice1 = nullptr;
    ASSERT_EQ(cudaStreamCreate(&onDevice1), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    int value = 0;
    // With device 0 current the null stream counts against device 0, which has no item.
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(onDevice1), injected);
    // The copy goes from host to host, onto the same variable, so the stream is the one thing that
    // ties this call to device 1.
    EXPECT_EQ(cudaMemcpyAsync(&value, &value, sizeof value, cudaMemcpyHostToHost, onDevice1), injected);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(nullptr), injected) << "the null stream is the current device's";
    cudaStreamDestroy(onDevice1);
}

// Each call below takes faults: with "CALL@0=719" it fails with 719, sets the last error (runtime
// calls only) and has no effect.
struct FaultedCall {
    // Serves as the key in the fault variable and also tells the shared test which set-up call to
    // leave out.
    const char* name;
    // Returns int so that runtime calls and driver calls, which have different result types, fit
    // in one table.
    std::function<int()> call;
    // Runs after the call has failed twice and looks for a change of state that a real call would
    // have made.
    std::function<void()> expectNoEffect;
};

// GoogleTest finds this function by argument-dependent lookup and prints the call's name for a
// failing case.
void PrintTo(const FaultedCall& c, std::ostream* out) { *out << c.name; }

class FaultedCalls : public testing::TestWithParam<FaultedCall> {};

// These variables have namespace scope because the table's lambdas capture nothing, yet need the
// buffers and streams that the test body creates.
char hostBuffer[256];
char* deviceBuffer = nullptr;
void* pinnedBuffer = nullptr;
cudaStream_t stream = nullptr;
cudaStream_t createdStream = nullptr;
// Output for the cudaMalloc, cudaHostAlloc and cudaHostGetDevicePointer entries. It starts as
// null, so a value found here later was written by a call that should have failed.
void* allocated = nullptr;
CUdeviceptr driverAllocated = 0;
std::atomic<int> blocksRun{0};

// Takes the half-open range [first, end) and adds its block count. The counter is atomic because
// ranges may run on several workers.
void countBlocks(void*, uint64_t first, uint64_t end) { blocksRun += int(end - first); }

// A base address that findAllocation still knows shows that the failed free released nothing.
void expectRegistered(const void* pointer) { EXPECT_TRUE(findAllocation(pointer, nullptr)); }

// Builds a device buffer, a pinned buffer and a stream for the table entry to work on, makes the
// call twice under the fault, and then runs the entry's own check.
TEST_P(FaultedCalls, FailWithTheInjectedCodeAndNoEffect) {
    const FaultedCall& c = GetParam();
    test::useDevices("1");
    useFaults((std::string(c.name) + "@0=719").c_str());
    // The fault hits each call of that name, including one made during set-up, so the set-up call
    // is skipped when it is the call under test. For cudaMalloc this also keeps the live device
    // bytes at 0, as its check expects.
    if (std::string(c.name) != "cudaMalloc") {
        ASSERT_EQ(cudaMalloc(&deviceBuffer, 256), cudaSuccess);
    }
    if (std::string(c.name) != "cudaHostAlloc") {
        ASSERT_EQ(cudaHostAlloc(&pinnedBuffer, 256, cudaHostAllocMapped), cudaSuccess);
    }
    if (std::string(c.name) != "cudaStreamCreate") {
        ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    }
    // Names that do not begin with cuda, such as cuMemAlloc, belong to the driver interface, which
    // leaves the runtime's last error unset.
    const bool driverCall = std::string_view(c.name).substr(0, 4) != "cuda";
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);

    EXPECT_EQ(c.call(), int(injected));
    EXPECT_EQ(cudaGetLastError(), driverCall ? cudaSuccess : injected);
    EXPECT_EQ(c.call(), int(injected)) << "every call of this form fails";
    c.expectNoEffect();
}

// For entries with no later state to check, or with the check made inside the call itself.
void nothing() {}

INSTANTIATE_TEST_SUITE_P(
    Calls, FaultedCalls,
    testing::Values(
        FaultedCall{"cudaSetDevice", [] { return int(cudaSetDevice(0)); }, nothing},
        FaultedCall{"cudaGetDeviceProperties",
                    [] {
                        cudaDeviceProp prop{};
                        // A marker value: if it is still -1 after the call, the failed query did
                        // not write this field.
                        prop.major = -1;
                        const int result = cudaGetDeviceProperties(&prop, 0);
                        EXPECT_EQ(prop.major, -1);
                        return result;
                    },
                    nothing},
        FaultedCall{"cudaMalloc", [] { return int(cudaMalloc(&allocated, 256)); },
                    [] { EXPECT_EQ(liveDeviceBytes(0), 0u); }},
        FaultedCall{"cudaFree", [] { return int(cudaFree(deviceBuffer)); }, [] { expectRegistered(deviceBuffer); }},
        FaultedCall{"cudaHostAlloc", [] { return int(cudaHostAlloc(&allocated, 256, 0)); },
                    [] { EXPECT_EQ(liveHostBytes(), 0u); }},
        FaultedCall{"cudaHostGetDevicePointer",
                    [] { return int(cudaHostGetDevicePointer(&allocated, pinnedBuffer, 0)); },
                    [] { EXPECT_EQ(allocated, nullptr); }},
        FaultedCall{"cudaFreeHost", [] { return int(cudaFreeHost(pinnedBuffer)); },
                    [] { expectRegistered(pinnedBuffer); }},
        FaultedCall{"cuMemAlloc", [] { return int(cuMemAlloc(&driverAllocated, 256)); },
                    [] { EXPECT_EQ(liveDeviceBytes(0), 256u) << "only the set-up buffer"; }},
        FaultedCall{"cuMemFree", [] { return int(cuMemFree(CUdeviceptr(deviceBuffer))); },
                    [] { expectRegistered(deviceBuffer); }},
        FaultedCall{"cudaStreamCreate", [] { return int(cudaStreamCreate(&createdStream)); },
                    [] { EXPECT_EQ(createdStream, nullptr); }},
        FaultedCall{"cudaStreamDestroy", [] { return int(cudaStreamDestroy(stream)); },
                    [] { EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess); }},
        FaultedCall{"cudaStreamSynchronize", [] { return int(cudaStreamSynchronize(stream)); }, nothing},
        FaultedCall{"cudaDeviceSynchronize", [] { return int(cudaDeviceSynchronize()); }, nothing},
        FaultedCall{"cudaMemcpy",
                    [] { return int(cudaMemcpy(deviceBuffer, hostBuffer, 16, cudaMemcpyHostToDevice)); }, nothing},
        FaultedCall{"cudaMemcpyAsync",
                    [] {
                        // The source byte is 1 and the target byte 0, so a copy that ran would
                        // show. The test writes device memory directly, which works because the
                        // device's memory is host memory.
                        hostBuffer[0] = 1;
                        deviceBuffer[0] = 0;
                        const int result = cudaMemcpyAsync(deviceBuffer, hostBuffer, 16, cudaMemcpyHostToDevice, stream);
                        EXPECT_EQ(deviceBuffer[0], 0);
                        return result;
                    },
                    nothing},
        FaultedCall{"cudaMemset",
                    [] {
                        deviceBuffer[0] = 0;
                        const int result = cudaMemset(deviceBuffer, 1, 16);
                        EXPECT_EQ(deviceBuffer[0], 0);
                        return result;
                    },
                    nothing},
        FaultedCall{"cudaMemsetAsync", [] { return int(cudaMemsetAsync(deviceBuffer, 1, 16, stream)); }, nothing},
        FaultedCall{"cudaLaunchKernel",
                    [] { return int(launchBlockRanges(dim3(4), dim3(1), stream, countBlocks, nullptr)); },
                    [] { EXPECT_EQ(blocksRun, 0); }}));

TEST(Faults, OptixSourceIsSeparate) {
    test::useDevices("1");
    // With #1 the build call gives 7001 and then 0. With #2 the launch call gives 0 and then 700.
    // A result of 0 means that no fault applies.
    test::setVariable("QUILLRAY_OPTIX_FAULTS", "optixAccelBuild@0#1=7001,optixLaunch@0#2=700");
    useFaults("cudaMalloc@0=2");
    EXPECT_EQ(injectedFault(FaultSource::Optix, "optixAccelBuild", 0), 7001);
    EXPECT_EQ(injectedFault(FaultSource::Optix, "optixAccelBuild", 0), 0);
    EXPECT_EQ(injectedFault(FaultSource::Optix, "optixLaunch", 0), 0);
    EXPECT_EQ(injectedFault(FaultSource::Optix, "optixLaunch", 0), 700);
    // Each source consults its own variable: cudaMalloc has an item under Cuda but none under
    // Optix, and optixAccelBuild the reverse.
    EXPECT_EQ(injectedFault(FaultSource::Optix, "cudaMalloc", 0), 0);
    EXPECT_EQ(injectedFault(FaultSource::Cuda, "optixAccelBuild", 0), 0);
    EXPECT_EQ(injectedFault(FaultSource::Cuda, "cudaMalloc", 0), 2);
}

TEST(Faults, KthCallIsCountedExactlyOnceAcrossThreads) {
    test::useDevices("1");
    // Eight threads make 100 calls each, 800 in all, so call 500 is reached. Lost or repeated
    // counts could give no failure or more than one.
    useFaults("cudaMalloc@0#500=2");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                void* pointer = nullptr;
                if (cudaMalloc(&pointer, 64) != cudaSuccess) ++failures;
                // After the injected failure the pointer is still null, and freeing null is
                // accepted.
                cudaFree(pointer);
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 1);
}

class BadFaultValue : public testing::TestWithParam<const char*> {};

// One bad item discards the whole value: with "cudaMalloc@0=2,oops" the well-formed first item
// must not fire either, so the allocation succeeds.
TEST_P(BadFaultValue, IsReportedAndIgnoredWhole) {
    test::useDevices("1");
    useFaults(GetParam());
    // Capture has to begin before cudaMalloc, the first device call, because the variable is read
    // and the warning printed there.
    testing::internal::CaptureStderr();
    void* pointer = nullptr;
    const cudaError_t result = cudaMalloc(&pointer, 64);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, cudaSuccess);
    EXPECT_THAT(warning, HasSubstr("QUILLRAY_CPU_FAULTS"));
    EXPECT_THAT(warning, HasSubstr("bad item"));
    // One newline means one warning for the whole value, even when it holds two empty items, as
    // "cudaMalloc@0=2,," does.
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
    cudaFree(pointer);
}

// The values cover a missing or non-numeric device, a missing, zero or non-numeric code, an empty
// or zero call number (counting starts at 1), a missing name, a space inside the name, and bad or
// empty items after a good one.
INSTANTIATE_TEST_SUITE_P(Values, BadFaultValue,
                         testing::Values("cudaMalloc@x=2", "cudaMalloc=2", "cudaMalloc@0", "cudaMalloc@0#0=2",
                                         "cudaMalloc@0#=2", "cudaMalloc@0=0", "cudaMalloc@0=two", "@0=2",
                                         "cuda Malloc@0=2", "cudaMalloc@0=2,oops", "cudaMalloc@0=2,,"));

}  // namespace
}  // namespace qr7cpu
