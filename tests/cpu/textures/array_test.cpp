// CUDA arrays: channel descriptors, formats, shapes, budgets, live bytes and the free rules.
#include "texture_fixture.h"

#include <qr7cpu/runtime.h>

#include <string>

namespace qr7cpu {
namespace {

using test::channelDesc;

constexpr size_t KiB = 1024;

TEST(ChannelDesc, HoldsItsArguments) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc(16, 16, 0, 0, cudaChannelFormatKindUnsigned);
    EXPECT_EQ(desc.x, 16);
    EXPECT_EQ(desc.y, 16);
    EXPECT_EQ(desc.z, 0);
    EXPECT_EQ(desc.w, 0);
    EXPECT_EQ(desc.f, cudaChannelFormatKindUnsigned);
}

// texelBytes also picks the path of the test: nonzero formats must be allocated and charged, the
// others refused.
struct FormatCase {
    std::string name;
    cudaChannelFormatDesc desc;
    size_t texelBytes;  // 0: not a format of ours
};

class ArrayFormats : public testing::TestWithParam<FormatCase> {};

// A 16×16 array has 256 texels, so RGBA8 is charged 256 × 4 = 1024 bytes. Each expected charge is
// a multiple of 256, so rounding to the allocation unit does not show in these cases.
TEST_P(ArrayFormats, AreChargedOrRejected) {
    test::useDevices("1");
    const FormatCase& c = GetParam();
    cudaArray_t array = nullptr;
    // A refused format must also set the last error and leave nothing charged to the device.
    if (c.texelBytes == 0) {
        EXPECT_EQ(cudaMallocArray(&array, &c.desc, 16, 16), cudaErrorInvalidValue);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
        EXPECT_EQ(liveDeviceBytes(0), 0u);
        return;
    }
    ASSERT_EQ(cudaMallocArray(&array, &c.desc, 16, 16), cudaSuccess);
    EXPECT_NE(array, nullptr);
    EXPECT_EQ(liveDeviceBytes(0), 256 * c.texelBytes);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(liveDeviceBytes(0), 0u);
}

constexpr cudaChannelFormatKind unsignedKind = cudaChannelFormatKindUnsigned;
constexpr cudaChannelFormatKind floatKind = cudaChannelFormatKindFloat;
constexpr cudaChannelFormatKind signedKind = cudaChannelFormatKindSigned;

// The accepted formats have 1, 2 or 4 channels of equal width. The rejected rows cover a signed
// kind, widths that do not suit their kind (32-bit unsigned, 8-bit and 16-bit float), three
// channels, a z channel without y, unequal widths, no bits at all and a kind outside the
// enumeration. Descriptors written out in braces give the bits of x, y, z and w, then the kind.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, ArrayFormats,
    testing::Values(FormatCase{"R8", channelDesc(8, 1), 1}, FormatCase{"RG8", channelDesc(8, 2), 2},
                    FormatCase{"RGBA8", channelDesc(8, 4), 4}, FormatCase{"R16", channelDesc(16, 1), 2},
                    FormatCase{"RG16", channelDesc(16, 2), 4}, FormatCase{"RGBA16", channelDesc(16, 4), 8},
                    FormatCase{"R32F", channelDesc(32, 1), 4}, FormatCase{"RG32F", channelDesc(32, 2), 8},
                    FormatCase{"RGBA32F", channelDesc(32, 4), 16},
                    FormatCase{"Signed8", {8, 0, 0, 0, signedKind}, 0},
                    FormatCase{"Unsigned32", {32, 0, 0, 0, unsignedKind}, 0},
                    FormatCase{"Float16", {16, 0, 0, 0, floatKind}, 0},
                    FormatCase{"Float8", {8, 0, 0, 0, floatKind}, 0},
                    FormatCase{"Unsigned8ThreeChannels", {8, 8, 8, 0, unsignedKind}, 0},
                    FormatCase{"GapBetweenChannels", {8, 0, 8, 0, unsignedKind}, 0},
                    FormatCase{"MixedWidths", {8, 16, 0, 0, unsignedKind}, 0},
                    FormatCase{"NoBits", {0, 0, 0, 0, unsignedKind}, 0},
                    FormatCase{"UnknownKind", {8, 0, 0, 0, cudaChannelFormatKind(7)}, 0}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Each rejected call has one bad argument, with the rest kept small and valid. The sizes 131073
// and 65537 are one more than 2^17 and 2^16.
TEST(Arrays, ShapesAndFlagsAreChecked) {
    test::useDevices("1");
    const cudaChannelFormatDesc desc = channelDesc(8, 4);
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMallocArray(&array, &desc, 0, 4), cudaErrorInvalidValue) << "zero width";
    EXPECT_EQ(cudaMallocArray(&array, &desc, 131073, 1), cudaErrorInvalidValue) << "wider than a device allows";
    EXPECT_EQ(cudaMallocArray(&array, &desc, 4, 65537), cudaErrorInvalidValue) << "taller than a device allows";
    EXPECT_EQ(cudaMallocArray(&array, &desc, 4, 4, 2), cudaErrorInvalidValue) << "surface flags";
    EXPECT_EQ(cudaMallocArray(nullptr, &desc, 4, 4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocArray(&array, nullptr, 4, 4), cudaErrorInvalidValue);
    // None of the failures may write the output handle or leave bytes charged.
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(liveDeviceBytes(0), 0u);

    // The height is left out and defaults to 0, which means a single row here, not an empty array:
    // 1024 texels × 4 bytes = 4 KiB.
    ASSERT_EQ(cudaMallocArray(&array, &desc, 1024), cudaSuccess) << "height 0: one row";
    EXPECT_EQ(liveDeviceBytes(0), 4 * KiB);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST(Arrays, AreChargedToTheCurrentDeviceUpToItsBudget) {
    // Sets up two devices with a budget of 64 KiB each.
    test::useDevices("8.6:64K,8.6:64K");
    const cudaChannelFormatDesc desc = channelDesc(8, 4);
    cudaArray_t full = nullptr, extra = nullptr;
    // 128 × 128 texels × 4 bytes = 65536, the whole budget of device 0, so even one more texel or
    // one more byte must fail.
    ASSERT_EQ(cudaMallocArray(&full, &desc, 128, 128), cudaSuccess);
    EXPECT_EQ(liveDeviceBytes(0), 64 * KiB);
    EXPECT_EQ(cudaMallocArray(&extra, &desc, 1, 1), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(extra, nullptr);
    void* buffer = nullptr;
    EXPECT_EQ(cudaMalloc(&buffer, 1), cudaErrorMemoryAllocation) << "arrays and buffers share the budget";

    // The budget belongs to a device, not to the process, so the request that just failed succeeds
    // once device 1 is current.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMallocArray(&extra, &desc, 1, 1), cudaSuccess) << "the other device has room";
    // The single texel needs 4 bytes but is charged a full unit.
    EXPECT_EQ(liveDeviceBytes(1), 256u) << "charged in 256-byte units";
    // Device 1 is still current here, so the bytes must go back to the array's owner, device 0.
    EXPECT_EQ(cudaFreeArray(full), cudaSuccess) << "freed from its owner, whichever device is current";
    EXPECT_EQ(liveDeviceBytes(0), 0u);
    EXPECT_EQ(cudaFreeArray(extra), cudaSuccess);
    EXPECT_EQ(liveDeviceBytes(1), 0u);
}

// A null handle is accepted and does nothing. Anything else must be a live array, so the second
// free of the same handle is an error.
TEST(Arrays, FreeAcceptsNullAndRejectsUnknownAndFreedHandles) {
    test::useDevices("1");
    const cudaChannelFormatDesc desc = channelDesc(32, 1);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 8, 8), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(nullptr), cudaSuccess);
    int local = 0;
    // A valid host address that was never an array handle has to be refused, not followed.
    EXPECT_EQ(cudaFreeArray(reinterpret_cast<cudaArray_t>(&local)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(Arrays, HandlesAreNotDeviceAddresses) {
    test::useDevices("1");
    const cudaChannelFormatDesc desc = channelDesc(8, 1);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 300, 1), cudaSuccess);
    // The array handle is not the texels' address, so host code cannot mistake one for the other.
    EXPECT_FALSE(findAllocation(array, nullptr));
    // The refused free must leave the array alive, which the successful cudaFreeArray after it
    // confirms.
    EXPECT_EQ(cudaFree(array), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

// With no devices, each call reports the missing device ahead of any fault in its arguments.
TEST(Arrays, NeedADevice) {
    test::useDevices("0");
    const cudaChannelFormatDesc desc = channelDesc(8, 1);
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMallocArray(&array, &desc, 4, 4), cudaErrorNoDevice);
    // Freeing null succeeds when a device exists, so this result shows that the device check comes
    // before the null shortcut.
    EXPECT_EQ(cudaFreeArray(nullptr), cudaErrorNoDevice);
    const unsigned char texel = 0;
    // The failed allocation left the array null. With a device present that would be an invalid
    // value, so the code shows which check ran first.
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, &texel, 1, 1, 1, cudaMemcpyHostToDevice), cudaErrorNoDevice);
    cudaTextureObject_t texture = 0;
    // The resource wraps the same null array, again to let the missing device win over a bad
    // argument.
    const cudaResourceDesc resource = test::arrayResource(array);
    const cudaTextureDesc sampling = test::textureDesc({});
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &sampling, nullptr), cudaErrorNoDevice);
    EXPECT_EQ(cudaDestroyTextureObject(0), cudaErrorNoDevice);
}

}  // namespace
}  // namespace qr7cpu
