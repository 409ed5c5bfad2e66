// Texture objects: creation checks, tagged handles, stale and zero handles, shared ownership of
// the texels with the array.
#include "texture_fixture.h"

#include <qr7cpu/kernel.h>
#include <qr7cpu/runtime.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qr7cpu {
namespace {

using test::channelDesc;

// Returns a value, so it can use only EXPECT: after a failed allocation the test goes on with a
// null array. The caller owns the array and has to free it.
cudaArray_t makeArray(int bits, int channels, size_t width = 4, size_t height = 4) {
    const cudaChannelFormatDesc desc = channelDesc(bits, channels);
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMallocArray(&array, &desc, width, height), cudaSuccess);
    return array;
}

cudaError_t createTexture(cudaArray_t array, const cudaTextureDesc& sampling, cudaTextureObject_t* texture) {
    const cudaResourceDesc resource = test::arrayResource(array);
    return cudaCreateTextureObject(texture, &resource, &sampling, nullptr);
}

// One edit to a descriptor that is otherwise accepted. bits chooses the array's channel type,
// which matters to the cases that depend on the format.
struct DescriptorCase {
    std::string name;
    int bits;
    std::function<void(cudaTextureDesc&)> change;
};

class TextureDescriptors : public testing::TestWithParam<DescriptorCase> {};

// Only the one field changed can cause the refusal. The handle has to stay 0, so a caller never
// sees a half-made texture.
TEST_P(TextureDescriptors, OutsideWhatTheDeviceSamplesAreInvalid) {
    test::useDevices("1");
    const DescriptorCase& c = GetParam();
    const cudaArray_t array = makeArray(c.bits, 4);
    cudaTextureDesc sampling = test::textureDesc({});
    c.change(sampling);
    cudaTextureObject_t texture = 0;
    EXPECT_EQ(createTexture(array, sampling, &texture), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(texture, 0u);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

// The first four cases cast numbers that name no enumerator. The last two use valid values that do
// not go together: the default read mode returns integer elements, and linear filtering of those
// is refused. With normalized reads or 32-bit floats the same filter is accepted.
INSTANTIATE_TEST_SUITE_P(
    Fields, TextureDescriptors,
    testing::Values(
        DescriptorCase{"AddressModeX", 8, [](cudaTextureDesc& d) { d.addressMode[0] = cudaTextureAddressMode(4); }},
        DescriptorCase{"AddressModeY", 8, [](cudaTextureDesc& d) { d.addressMode[1] = cudaTextureAddressMode(-1); }},
        DescriptorCase{"FilterMode", 8, [](cudaTextureDesc& d) { d.filterMode = cudaTextureFilterMode(2); }},
        DescriptorCase{"ReadMode", 8, [](cudaTextureDesc& d) { d.readMode = cudaTextureReadMode(5); }},
        DescriptorCase{"LinearFilterOfIntegerElements8", 8,
                       [](cudaTextureDesc& d) { d.filterMode = cudaFilterModeLinear; }},
        DescriptorCase{"LinearFilterOfIntegerElements16", 16,
                       [](cudaTextureDesc& d) { d.filterMode = cudaFilterModeLinear; }}),
    [](const testing::TestParamInfo<DescriptorCase>& info) { return info.param.name; });

// One argument is wrong at a time and the rest are valid, so each result belongs to that argument.
TEST(TextureObjects, CreationChecksItsArguments) {
    test::useDevices("2");
    const cudaArray_t array = makeArray(32, 1);
    const cudaResourceDesc resource = test::arrayResource(array);
    const cudaTextureDesc sampling = test::textureDesc({});
    cudaTextureObject_t texture = 0;
    EXPECT_EQ(cudaCreateTextureObject(nullptr, &resource, &sampling, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateTextureObject(&texture, nullptr, &sampling, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, nullptr, nullptr), cudaErrorInvalidValue);
    // The value pointed to does not matter here; a view that is not null is enough to be refused.
    const int view = 0;
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &sampling, &view), cudaErrorNotSupported);

    cudaResourceDesc other = resource;
    // The two codes are kept apart: a known resource type that textures do not support gives
    // cudaErrorNotSupported, while a number that names no type gives cudaErrorInvalidValue.
    other.resType = cudaResourceTypePitch2D;
    EXPECT_EQ(cudaCreateTextureObject(&texture, &other, &sampling, nullptr), cudaErrorNotSupported);
    other.resType = cudaResourceType(9);
    EXPECT_EQ(cudaCreateTextureObject(&texture, &other, &sampling, nullptr), cudaErrorInvalidValue);
    // A valid address that cudaMallocArray never returned, so the call has to recognise its own
    // arrays and not just test for null.
    int local = 0;
    other = test::arrayResource(reinterpret_cast<cudaArray_t>(&local));
    EXPECT_EQ(cudaCreateTextureObject(&texture, &other, &sampling, nullptr), cudaErrorInvalidValue) << "not an array";

    // The array was made while device 0 was current. Creation looks at the current device, so the
    // same descriptor that fits device 0 is refused here.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &sampling, nullptr), cudaErrorInvalidValue)
        << "an array of another device";
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(texture, 0u);
    // resource still holds the old pointer after this, so the next call must notice that the array
    // is gone.
    ASSERT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &sampling, nullptr), cudaErrorInvalidValue)
        << "a freed array";
}

// Runs on device 1 because a handle without device bits would probably pass for device 0.
TEST(TextureObjects, HandlesAreTaggedDistinctAndNameTheirDevice) {
    test::useDevices("2");
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    const cudaArray_t array = makeArray(8, 4);
    const cudaTextureDesc sampling = test::textureDesc({});
    std::set<cudaTextureObject_t> handles;
    for (int i = 0; i < 3; ++i) {
        cudaTextureObject_t texture = 0;
        ASSERT_EQ(createTexture(array, sampling, &texture), cudaSuccess);
        EXPECT_TRUE(TextureHandle::hasTag(texture));
        EXPECT_EQ(TextureHandle::deviceOf(texture), 1);
        handles.insert(texture);
    }
    // All three textures are alive at this point, and a repeated handle would have made the set
    // smaller.
    EXPECT_EQ(handles.size(), 3u);
    for (const cudaTextureObject_t texture : handles) EXPECT_EQ(cudaDestroyTextureObject(texture), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

// Zero counts as nothing to destroy and succeeds, like freeing null. The foreign handles are tried
// while the texture is alive, and the successful destroy after them shows that they did not
// release it.
TEST(TextureObjects, DestroyAcceptsZeroAndRejectsStaleAndForeignHandles) {
    test::useDevices("1");
    const cudaArray_t array = makeArray(8, 1);
    cudaTextureObject_t texture = 0;
    ASSERT_EQ(createTexture(array, test::textureDesc({}), &texture), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(0), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(0x1234), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDestroyTextureObject(texture ^ (1ull << 48)), cudaErrorInvalidValue) << "another device's bits";
    EXPECT_EQ(cudaDestroyTextureObject(texture), cudaSuccess);
    // The same value was accepted one line before, so a handle is good for one destroy only.
    EXPECT_EQ(cudaDestroyTextureObject(texture), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

// The stale handle is made hard to detect: a successor takes over its slot and the array is filled
// with 5. A fetch that looked at the slot alone would return 5 instead of zeros.
TEST(TextureObjects, ZeroStaleAndForeignHandlesReadZerosAndReportAPendingError) {
    test::useDevices("1");
    const float texels[] = {5, 5, 5, 5};
    const cudaArray_t array = makeArray(32, 1, 2, 2);
    cudaTextureObject_t stale = 0;
    ASSERT_EQ(createTexture(array, test::textureDesc({}), &stale), cudaSuccess);
    ASSERT_EQ(cudaDestroyTextureObject(stale), cudaSuccess);
    cudaTextureObject_t successor = 0;
    ASSERT_EQ(createTexture(array, test::textureDesc({}), &successor), cudaSuccess);
    EXPECT_EQ(TextureHandle::slotOf(successor), TextureHandle::slotOf(stale)) << "the slot is reused";
    ASSERT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, texels, 8, 8, 2, cudaMemcpyHostToDevice), cudaSuccess);

    for (const cudaTextureObject_t handle : {cudaTextureObject_t(0), stale, cudaTextureObject_t(0xDEADBEEF)}) {
        EXPECT_EQ(tex2D<float4>(handle, 0.5f, 0.5f), (float4{0, 0, 0, 0})) << std::hex << handle;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle) << std::hex << handle;
        // The first cudaGetLastError takes the error away, so each handle in the loop starts
        // without one and its report is its own.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reported once";
    }
    EXPECT_EQ(tex2D<float>(successor, 0.5f, 0.5f), 5.0f) << "the slot's new handle reads its own texture";
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    EXPECT_EQ(cudaDestroyTextureObject(successor), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

void sampleOnce(cudaTextureObject_t texture, float* out) { *out = tex2D<float>(texture, 0.5f, 0.5f); }

// The kernel is launched on device 0 with a handle made on device 1. The error goes to the device
// named in the handle, not to the one that runs the kernel.
TEST(TextureObjects, AStaleHandleInAKernelIsReportedOnItsDevice) {
    test::useDevices("2");
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    const cudaArray_t array = makeArray(32, 1);
    cudaTextureObject_t texture = 0;
    ASSERT_EQ(createTexture(array, test::textureDesc({}), &texture), cudaSuccess);
    ASSERT_EQ(cudaDestroyTextureObject(texture), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    // Starts at a value the fetch cannot give, so 0 shows that the kernel ran and read zeros.
    float out = -1.0f;
    ASSERT_EQ(launchKernel(sampleOnce, dim3(1), dim3(1), nullptr, texture, &out), cudaSuccess);
    EXPECT_EQ(out, 0.0f);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "device 0 saw no fault";
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // The pending error comes out of the first synchronize on device 1, which also clears it: the
    // second one succeeds.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

// The array and both textures share the texels, and the test removes the owners one by one. The
// memory stays charged until the last of them is gone.
TEST(TextureObjects, KeepTheTexelsOfAFreedArray) {
    test::useDevices("1");
    const float texels[] = {1, 2, 3, 4};
    const cudaArray_t array = makeArray(32, 1, 2, 2);
    ASSERT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, texels, 8, 8, 2, cudaMemcpyHostToDevice), cudaSuccess);
    cudaTextureObject_t first = 0, second = 0;
    ASSERT_EQ(createTexture(array, test::textureDesc({}), &first), cudaSuccess);
    ASSERT_EQ(createTexture(array, test::textureDesc({}), &second), cudaSuccess);
    const size_t charged = liveDeviceBytes(0);
    // The four floats are 16 bytes, but the device is charged 256. Two textures exist by now and
    // have added nothing to that.
    EXPECT_EQ(charged, 256u) << "texture objects cost no device memory of their own";

    ASSERT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(tex2D<float>(first, 0.75f, 0.75f), 4.0f);
    EXPECT_EQ(liveDeviceBytes(0), charged) << "the textures still hold the texels";
    ASSERT_EQ(cudaDestroyTextureObject(first), cudaSuccess);
    EXPECT_EQ(tex2D<float>(second, 0.25f, 0.75f), 3.0f);
    EXPECT_EQ(liveDeviceBytes(0), charged);
    ASSERT_EQ(cudaDestroyTextureObject(second), cudaSuccess);
    EXPECT_EQ(liveDeviceBytes(0), 0u) << "the last owner released them";
}

// Eight threads each make 500 textures over one shared array, so handle slots are taken, read and
// given back concurrently.
TEST(TextureObjects, CanBeCreatedSampledAndDestroyedFromManyThreads) {
    test::useDevices("1");
    const float texels[] = {7, 7, 7, 7};
    const cudaArray_t array = makeArray(32, 1, 2, 2);
    ASSERT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, texels, 8, 8, 2, cudaMemcpyHostToDevice), cudaSuccess);
    std::vector<std::thread> threads;
    std::atomic<int> wrongReads{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                cudaTextureObject_t texture = 0;
                // The chain stops at the first failure, so an iteration counts at most once. A
                // wrong read therefore also skips the destroy and leaves that texture alive.
                if (createTexture(array, test::textureDesc({}), &texture) != cudaSuccess ||
                    tex2D<float>(texture, 0.5f, 0.5f) != 7.0f || cudaDestroyTextureObject(texture) != cudaSuccess)
                    ++wrongReads;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
    // Zero only if every iteration gave up its share of the texels, since a single texture left
    // over would keep them charged after the array is freed.
    EXPECT_EQ(liveDeviceBytes(0), 0u);
}

}  // namespace
}  // namespace qr7cpu
