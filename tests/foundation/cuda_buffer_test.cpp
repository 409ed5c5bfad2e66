// Allocation, growth and release rules of CUDABuffer, measured through the device's live bytes
// (which count whole 256-byte allocation granules: the sizes here are multiples of 256).
#include "foundation/cuda_buffer.h"
#include "foundation/exception.h"

#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <numeric>
#include <vector>

namespace quillray {
namespace {

// The total of device 0, not of one buffer, so the absolute values expected below hold only while
// nothing else is allocated there.
size_t liveBytes() { return qr7cpu::liveDeviceBytes(0); }

TEST(CUDABufferTest, AllocOfZeroAllocatesNothing) {
    CUDABuffer buffer(16, 0, nullptr);
    buffer.alloc(0);
    EXPECT_EQ(0u, buffer.devicePtr());
    EXPECT_EQ(0u, buffer.count());
    EXPECT_EQ(0u, buffer.allocCount());
    EXPECT_EQ(0u, liveBytes());
}

TEST(CUDABufferTest, ConstructionAllocatesTheCountAndDestructionReleasesIt) {
    {
        // The arguments used here are the element size, the device and, last, an initial count:
        // 100 elements of 64 bytes are 6400 bytes, exactly 25 granules.
        CUDABuffer buffer(64, 0, nullptr, 100);
        EXPECT_NE(0u, buffer.devicePtr());
        EXPECT_EQ(100u, buffer.count());
        EXPECT_EQ(100u, buffer.allocCount());
        EXPECT_EQ(6400u, liveBytes());
    }
    EXPECT_EQ(0u, liveBytes());
}

TEST(CUDABufferTest, GrowthComparesAgainstTheCountInUseNotTheAllocation) {
    std::vector<float> data(256);
    std::iota(data.begin(), data.end(), 0.0f);
    CUDABuffer buffer(sizeof(float), 0, nullptr);

    ASSERT_TRUE(buffer.upload(data.data(), 256));
    const CUdeviceptr first = buffer.devicePtr();
    EXPECT_EQ(1024u, liveBytes());

    // Shrinking keeps the allocation and copies only the new count.
    ASSERT_TRUE(buffer.upload(data.data() + 100, 64));
    EXPECT_EQ(first, buffer.devicePtr());
    EXPECT_EQ(64u, buffer.count());
    EXPECT_EQ(256u, buffer.allocCount());
    EXPECT_EQ(1024u, liveBytes());
    // Room for exactly the 64 elements in use. A download that went by the allocated 256 would
    // write past the end of this vector.
    std::vector<float> back(64);
    buffer.download(back.data());
    EXPECT_EQ(std::vector<float>(data.begin() + 100, data.begin() + 164), back);

    // More than the count in use reallocates exactly the new count, although 256 would fit.
    ASSERT_TRUE(buffer.upload(data.data(), 128));
    // 128 exceeds the 64 in use, so the 1024-byte block is given up for one of 128 * 4 = 512
    // bytes.
    EXPECT_EQ(128u, buffer.count());
    EXPECT_EQ(128u, buffer.allocCount());
    EXPECT_EQ(512u, liveBytes());
}

// Device -1 means no device: releasing is a no-op, while allocating throws and leaves the count at
// zero.
TEST(CUDABufferTest, BufferOnNoDeviceNeverTouchesADevice) {
    CUDABuffer buffer(8, -1, nullptr);
    EXPECT_NO_THROW(buffer.free());
    EXPECT_THROW(buffer.alloc(4), sutil::Exception);
    EXPECT_EQ(0u, buffer.count());
    EXPECT_EQ(0u, liveBytes());
}

TEST(CUDABufferTest, SizeOverflowIsRejectedBeforeAllocating) {
    CUDABuffer buffer(16, 0, nullptr);
    // With a 64-bit size_t this asks for 2^61 - 1 elements of 16 bytes, or 2^65 - 16 bytes, which
    // no longer fits the type and would wrap around.
    EXPECT_THROW(buffer.alloc(std::numeric_limits<size_t>::max() / 8), sutil::Exception);
    EXPECT_EQ(0u, buffer.count());
    EXPECT_EQ(0u, buffer.devicePtr());
}

TEST(CUDABufferTest, FailedAllocationLeavesAnEmptyBufferAndQuotesTheCall) {
    // Gives the device a budget of 1 MiB, against the 2^20 * 4 bytes = 4 MiB requested below.
    setenv("QUILLRAY_CPU_DEVICES", "8.6:1M", 1);
    CUDABuffer buffer(4, 0, nullptr);
    try {
        buffer.alloc(1 << 20);
        FAIL() << "the allocation exceeds the device budget";
    } catch (const sutil::Exception& error) {
        // The quoted call is source text from the buffer class, so renaming a member there changes
        // this message. The line number is left open.
        EXPECT_EQ(0u, std::string(error.what()).find("CUDA call (cudaMalloc(&m_ptr, m_allocCount * m_elsize) ) "
                                                     "failed with error: 'out of memory' (src/foundation/cuda_buffer.cpp:"))
            << error.what();
    }
    EXPECT_EQ(0u, buffer.count());
    EXPECT_EQ(0u, buffer.allocCount());
    EXPECT_EQ(0u, buffer.devicePtr());
}

TEST(CUDABufferTest, FailedReleaseZeroesTheCountsAndKeepsThePointer) {
    // Makes the first cudaFree fail with error 400 and lets later ones through. It is set before
    // the buffer exists because fault settings are read once per process.
    setenv("QUILLRAY_CPU_FAULTS", "cudaFree@0#1=400", 1);
    CUDABuffer buffer(4, 0, nullptr, 10);
    const CUdeviceptr ptr = buffer.devicePtr();
    EXPECT_THROW(buffer.free(), sutil::Exception);
    EXPECT_EQ(0u, buffer.count());
    EXPECT_EQ(0u, buffer.allocCount());
    // The kept pointer is what makes a retry possible: the next release has to go by the pointer,
    // since the counts are already zero.
    EXPECT_EQ(ptr, buffer.devicePtr());
    buffer.free();  // the second release succeeds
    EXPECT_EQ(0u, liveBytes());
}

TEST(CUDABufferTest, MoveTransfersOwnership) {
    CUDABuffer a(4, 0, nullptr, 64);
    CUDABuffer b(std::move(a));
    EXPECT_EQ(0u, a.devicePtr());
    EXPECT_EQ(64u, b.count());
    CUDABuffer c(4, 0, nullptr, 128);
    // The target's own 128 elements must be released by the assignment; otherwise 512 bytes more
    // than the 64 * 4 = 256 checked below would stay live.
    c = std::move(b);
    EXPECT_EQ(64u, c.count());
    EXPECT_EQ(256u, liveBytes());
}

}  // namespace
}  // namespace quillray
