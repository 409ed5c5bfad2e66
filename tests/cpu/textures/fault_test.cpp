// QUILLRAY_CPU_FAULTS items for the array and texture calls: each failure is the call's only
// effect, and counting follows the device each call counts against.
#include "texture_fixture.h"

#include <qr7cpu/runtime.h>

#include <string>

namespace qr7cpu {
namespace {

using test::channelDesc;

constexpr cudaError_t injected = cudaErrorLaunchFailure;  // 719, a code these calls never return by themselves

// Carries the handles from one step of the life cycle to the next. Both start out empty, so a
// failed cudaMallocArray or cudaCreateTextureObject can be seen to have left them at null and 0.
struct Resources {
    cudaArray_t array = nullptr;
    cudaTextureObject_t texture = 0;
};

cudaError_t mallocArray(Resources& r) {
    const cudaChannelFormatDesc desc = channelDesc(8, 4);
    return cudaMallocArray(&r.array, &desc, 16, 16);
}

// Writes the first row only: 16 texels of four 8-bit channels are 64 bytes, which serves as both
// source pitch and row width, with a height of 1. No stream is passed, so the copy runs on the
// default one.
cudaError_t copyToArray(Resources& r) {
    const unsigned char texels[64] = {};
    return cudaMemcpy2DToArrayAsync(r.array, 0, 0, texels, 64, 64, 1, cudaMemcpyHostToDevice);
}

cudaError_t createTexture(Resources& r) {
    const cudaResourceDesc resource = test::arrayResource(r.array);
    const cudaTextureDesc sampling = test::textureDesc({});
    return cudaCreateTextureObject(&r.texture, &resource, &sampling, nullptr);
}

cudaError_t destroyTexture(Resources& r) { return cudaDestroyTextureObject(r.texture); }
cudaError_t freeArray(Resources& r) { return cudaFreeArray(r.array); }

struct FaultCase {
    std::string call;
    cudaError_t (*run)(Resources&);
};

// The calls in the order a texture's life makes them.
const FaultCase lifeCycle[] = {{"cudaMallocArray", mallocArray},
                               {"cudaMemcpy2DToArrayAsync", copyToArray},
                               {"cudaCreateTextureObject", createTexture},
                               {"cudaDestroyTextureObject", destroyTexture},
                               {"cudaFreeArray", freeArray}};

class CallFaults : public testing::TestWithParam<size_t> {};

// Runs the whole life cycle once per parameter, with one step set to fail. For the third step the
// item reads "cudaCreateTextureObject@0#1=719": the call's name, device 0, its first call, and the
// code to return. The environment has to be set before the first runtime call.
TEST_P(CallFaults, FailTheKthCallWithoutEffect) {
    test::useDevices("1");
    const FaultCase& faulty = lifeCycle[GetParam()];
    const std::string item = faulty.call + "@0#1=719";
    test::useFaults(item.c_str());
    Resources resources;
    for (const FaultCase& step : lifeCycle) {
        // The faulty step is recognised by its address, which works because both references point
        // into lifeCycle.
        if (&step != &faulty) {
            ASSERT_EQ(step.run(resources), cudaSuccess) << step.call;
            continue;
        }
        const size_t liveBefore = liveDeviceBytes(0);
        const Resources before = resources;
        EXPECT_EQ(step.run(resources), injected) << step.call;
        EXPECT_EQ(cudaGetLastError(), injected);
        EXPECT_EQ(liveDeviceBytes(0), liveBefore) << "the failed call allocated or released nothing";
        EXPECT_EQ(resources.array, before.array);
        EXPECT_EQ(resources.texture, before.texture);
        // The repeat also does the step's real work, which the later steps depend on: without it a
        // faulted cudaMallocArray would leave them no array.
        EXPECT_EQ(step.run(resources), cudaSuccess) << "only the first call fails";
    }
    EXPECT_EQ(liveDeviceBytes(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(TextureCalls, CallFaults, testing::Range(size_t(0), std::size(lifeCycle)),
                         [](const testing::TestParamInfo<size_t>& info) { return lifeCycle[info.param].call; });

// The item names device 1 alone. The array and the first copy belong to device 0, so that copy
// must pass although the call's name matches.
TEST(CallFaults, CopiesCountAgainstTheStreamsDevice) {
    test::useDevices("2");
    test::useFaults("cudaMemcpy2DToArrayAsync@1=719");
    Resources resources;
    ASSERT_EQ(mallocArray(resources), cudaSuccess);
    EXPECT_EQ(copyToArray(resources), cudaSuccess) << "the null stream of device 0";
    // The stream is created while device 1 is current, then device 0 is made current again. The
    // last copy thus differs from the first only in its stream, which shows that the stream's
    // device decides and not the current one.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    cudaStream_t onDevice1 = nullptr;
    ASSERT_EQ(cudaStreamCreate(&onDevice1), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    const unsigned char texels[64] = {};
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(resources.array, 0, 0, texels, 64, 64, 1, cudaMemcpyHostToDevice, onDevice1),
              injected);
    EXPECT_EQ(cudaStreamDestroy(onDevice1), cudaSuccess);
    EXPECT_EQ(freeArray(resources), cudaSuccess);
}

// Null arguments would give other results without the faults, so getting 719 shows that the fault
// is looked up first.
TEST(CallFaults, ComeBeforeArgumentChecks) {
    test::useDevices("1");
    test::useFaults("cudaMallocArray@0=719,cudaCreateTextureObject@0=719,cudaFreeArray@0=719");
    EXPECT_EQ(cudaMallocArray(nullptr, nullptr, 0), injected);
    EXPECT_EQ(cudaCreateTextureObject(nullptr, nullptr, nullptr, nullptr), injected);
    EXPECT_EQ(cudaFreeArray(nullptr), injected) << "freeing null takes faults, like cudaFree(nullptr)";
}

}  // namespace
}  // namespace qr7cpu
