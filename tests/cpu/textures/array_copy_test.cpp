// cudaMemcpy2DToArrayAsync: the rectangle, the source and the kind are checked before any byte
// moves; good copies land where they should.
#include "texture_fixture.h"

#include <qr7cpu/runtime.h>

#include <string>
#include <vector>

namespace qr7cpu {
namespace {

using test::channelDesc;

// A 4×3 RGBA8 array: 16 bytes per row, 3 rows.
constexpr size_t width = 4, height = 3, rowBytes = 16;

// One copy into the array. wOffset, spitch and widthBytes are in bytes, not texels, while hOffset
// and rows count rows.
struct CopyCase {
    std::string name;
    size_t wOffset, hOffset, spitch, widthBytes, rows;
    cudaMemcpyKind kind;
    cudaError_t expected;
};

class ArrayCopies : public testing::TestWithParam<CopyCase> {};

TEST_P(ArrayCopies, CheckTheRectangleAndTheKind) {
    test::useDevices("1");
    const CopyCase& c = GetParam();
    const cudaChannelFormatDesc desc = channelDesc(8, 4);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, width, height), cudaSuccess);
    // 1024 bytes cover the largest source a valid case reads: two rows at a pitch of 100. An
    // expected failure is therefore due to the arguments, not to a short source.
    const std::vector<unsigned char> source(1024, 7);
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, c.wOffset, c.hOffset, source.data(), c.spitch, c.widthBytes, c.rows,
                                       c.kind),
              c.expected);
    // The last error must agree with the returned code, and for good copies it must still be
    // success.
    EXPECT_EQ(cudaGetLastError(), c.expected);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

constexpr cudaMemcpyKind toDevice = cudaMemcpyHostToDevice;

// LastTexel just fits: bytes 12 + 4 = 16 and rows 2 + 1 = 3. OffsetPushesPastRowEnd needs 4 + 16 =
// 20 of 16 bytes. OffsetBeyondRow copies no bytes, yet its offset of 17 is still refused. For the
// huge offsets, SIZE_MAX + 16 wraps to 15 and SIZE_MAX + 2 wraps to 1, which a check on the plain
// sums would accept. An array is device memory, so kinds that end on the host contradict it. A
// kind outside the enumeration has its own error code.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, ArrayCopies,
    testing::Values(
        CopyCase{"WholeArray", 0, 0, rowBytes, rowBytes, height, toDevice, cudaSuccess},
        CopyCase{"DefaultKind", 0, 0, rowBytes, rowBytes, height, cudaMemcpyDefault, cudaSuccess},
        CopyCase{"LastTexel", 12, 2, 4, 4, 1, toDevice, cudaSuccess},
        CopyCase{"WiderSourcePitch", 4, 1, 100, 8, 2, toDevice, cudaSuccess},
        CopyCase{"ZeroWidthCopiesNothing", 0, 0, 0, 0, 3, toDevice, cudaSuccess},
        CopyCase{"ZeroRowsCopyNothing", 0, 0, 16, 16, 0, toDevice, cudaSuccess},
        CopyCase{"RowTooWide", 0, 0, 20, 20, 1, toDevice, cudaErrorInvalidValue},
        CopyCase{"OffsetPushesPastRowEnd", 4, 0, 16, 16, 1, toDevice, cudaErrorInvalidValue},
        CopyCase{"OffsetBeyondRow", 17, 0, 16, 0, 1, toDevice, cudaErrorInvalidValue},
        CopyCase{"TooManyRows", 0, 0, 16, 16, 4, toDevice, cudaErrorInvalidValue},
        CopyCase{"RowOffsetPushesPastLastRow", 0, 2, 16, 16, 2, toDevice, cudaErrorInvalidValue},
        CopyCase{"HugeOffsetsDoNotWrapAround", SIZE_MAX, SIZE_MAX, 16, 16, 2, toDevice, cudaErrorInvalidValue},
        CopyCase{"PitchBelowWidth", 0, 0, 8, 16, 1, toDevice, cudaErrorInvalidValue},
        CopyCase{"HostToHostContradictsTheArray", 0, 0, 16, 16, 1, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        CopyCase{"DeviceToHostContradictsTheArray", 0, 0, 16, 16, 1, cudaMemcpyDeviceToHost,
                 cudaErrorInvalidValue},
        CopyCase{"DeviceToDeviceFromHostMemory", 0, 0, 16, 16, 1, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        CopyCase{"UnknownKind", 0, 0, 16, 16, 1, cudaMemcpyKind(9), cudaErrorInvalidMemcpyDirection}),
    [](const testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

// The array is 4×4 with one byte per texel, so 16 bytes at a pitch of 4 fill it exactly and only
// the argument under test can be at fault.
TEST(ArrayCopies, RejectNullSourcesUnknownArraysAndStreams) {
    test::useDevices("1");
    const cudaChannelFormatDesc desc = channelDesc(8, 1);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 4, 4), cudaSuccess);
    const unsigned char texels[16] = {};
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, nullptr, 4, 4, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(nullptr, 0, 0, texels, 4, 4, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, texels, 4, 4, 4, cudaMemcpyHostToDevice, stream), cudaSuccess);
    // The same call succeeded while the stream existed. After its destruction the stale handle
    // gives a resource handle error, distinct from the invalid value used for bad arrays and
    // sources.
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, texels, 4, 4, 4, cudaMemcpyHostToDevice, stream),
              cudaErrorInvalidResourceHandle);
    ASSERT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, texels, 4, 4, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue)
        << "a freed array";
}

// The array has 4 rows of 4 floats, so a tight source takes 16 bytes per row and 64 in all,
// exactly the size of both buffers below. Sources in memory the runtime knows are checked against
// the copy kind and against the end of their allocation.
TEST(ArrayCopies, CheckSourcesInRegisteredMemory) {
    test::useDevices("1");
    const cudaChannelFormatDesc desc = channelDesc(32, 1);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 4, 4), cudaSuccess);
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
    const std::vector<float> texels{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(cudaMemcpy(device, texels.data(), 64, cudaMemcpyHostToDevice), cudaSuccess);

    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, device, 16, 16, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue)
        << "device memory is not a host source";
    // Rows start 20 bytes apart, so the last ends at 3 × 20 + 16 = 76, beyond the 64 allocated. At
    // a pitch of 16 it ends at 3 × 16 + 16 = 64 and fits.
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, device, 20, 16, 4, cudaMemcpyDeviceToDevice),
              cudaErrorInvalidValue)
        << "the last row would end past the allocation";
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, device, 16, 16, 4, cudaMemcpyDeviceToDevice), cudaSuccess);
    // The default kind accepts the device pointer that the host-to-device kind refused above.
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, device, 16, 16, 4, cudaMemcpyDefault), cudaSuccess);

    void* pinned = nullptr;
    ASSERT_EQ(cudaHostAlloc(&pinned, 64, cudaHostAllocMapped), cudaSuccess);
    // The pinned buffer is never filled, so these two copies leave unspecified texels in the
    // array. The device copy has to be repeated before the fetch below.
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, pinned, 16, 16, 4, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, pinned, 16, 16, 4, cudaMemcpyDeviceToDevice), cudaSuccess)
        << "mapped page-locked memory is device-visible";

    // What the device-to-device copy brought in is what a fetch reads.
    ASSERT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, device, 16, 16, 4, cudaMemcpyDeviceToDevice), cudaSuccess);
    const cudaResourceDesc resource = test::arrayResource(array);
    const cudaTextureDesc sampling = test::textureDesc({});
    cudaTextureObject_t texture = 0;
    ASSERT_EQ(cudaCreateTextureObject(&texture, &resource, &sampling, nullptr), cudaSuccess);
    // The coordinates are normalized: 0.375 × 4 = 1.5 is the centre of column 1 and 0.625 × 4 =
    // 2.5 the centre of row 2. That texel is number 2 × 4 + 1 = 9, and its value equals its index.
    // Swapped axes would read 6 instead.
    EXPECT_EQ(tex2D<float>(texture, 0.375f, 0.625f), 9.0f);

    // The texture goes first, while the array it reads is still alive.
    EXPECT_EQ(cudaDestroyTextureObject(texture), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

}  // namespace
}  // namespace qr7cpu
