// Copies and fills are checked against the allocation registry, so a host/device mix-up that
// happens to work on shared memory is still an error, as it is on a GPU.
#include "environment.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qr7cpu {
namespace {

// Size of every buffer in Buffers. The range tests go one byte past it on purpose.
constexpr size_t bufferBytes = 4096;

// Device and Mapped are the kinds a device can see, and Mapped also counts as host memory. Pinned
// is allocated without the mapped flag, so the copy rules treat it as host memory only.
enum class Memory { Pageable, Device, Mapped, Pinned };

const char* nameOf(Memory memory) {
    switch (memory) {
        case Memory::Pageable: return "pageable";
        case Memory::Device: return "device";
        case Memory::Mapped: return "mapped";
        case Memory::Pinned: return "pinned";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// One buffer in each kind of memory.
class Buffers {
public:
    // The allocations need a device, so a test has to call useDevices before it creates one of
    // these. The checks are non-fatal because GoogleTest's fatal ones return from the function,
    // which a constructor does not allow.
    Buffers() : m_pageable(bufferBytes) {
        EXPECT_EQ(cudaMalloc(&m_device, bufferBytes), cudaSuccess);
        EXPECT_EQ(cudaHostAlloc(&m_mapped, bufferBytes, cudaHostAllocMapped), cudaSuccess);
        EXPECT_EQ(cudaHostAlloc(&m_pinned, bufferBytes, cudaHostAllocPortable), cudaSuccess);
    }
    ~Buffers() {
        cudaFree(m_device);
        cudaFreeHost(m_mapped);
        cudaFreeHost(m_pinned);
    }

    // Gives a plain pointer for every kind, device memory included. The tests read and write
    // through it directly, which works because device memory here is ordinary memory of the
    // process.
    char* operator[](Memory memory) {
        switch (memory) {
            case Memory::Pageable: return m_pageable.data();
            case Memory::Device: return m_device;
            case Memory::Mapped: return m_mapped;
            case Memory::Pinned: return m_pinned;
        }
        return nullptr;
    }

private:
    std::vector<char> m_pageable;
    char* m_device = nullptr;
    char* m_mapped = nullptr;
    char* m_pinned = nullptr;
};

// Destination comes before source, in the order of cudaMemcpy's arguments, while the printed name
// of a case puts the source first.
struct CopyCase {
    Memory destination;
    Memory source;
    cudaMemcpyKind kind;
    cudaError_t expected;
};

void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << nameOf(c.source) << " to " << nameOf(c.destination) << " as kind " << int(c.kind);
}

class CopyKind : public testing::TestWithParam<CopyCase> {};

// Runs one case with either the blocking or the stream call, and expects the same result and the
// same bytes from both.
void checkCopy(const CopyCase& c, bool async) {
    test::useDevices("1");
    cudaStream_t stream = nullptr;
    if (async) {
        ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    }
    // Two separate sets, so that a copy between two buffers of the same kind has distinct,
    // non-overlapping memory on each side.
    Buffers sources, destinations;
    char* source = sources[c.source];
    char* destination = destinations[c.destination];
    std::memset(source, 0x5A, bufferBytes);
    std::memset(destination, 0, bufferBytes);
    // Half the buffer is copied although the whole source is filled, so the byte at count reveals
    // a copy that runs too far.
    const size_t count = bufferBytes / 2;
    const cudaError_t result = async ? cudaMemcpyAsync(destination, source, count, c.kind, stream)
                                     : cudaMemcpy(destination, source, count, c.kind);
    EXPECT_EQ(result, c.expected);
    // The last error has to match the returned value, for success as well as for failure.
    EXPECT_EQ(cudaGetLastError(), c.expected);
    // A refused copy must leave the destination as it was, which is all zeros.
    const char expectedByte = c.expected == cudaSuccess ? 0x5A : 0;
    // Nothing synchronises the stream before these reads, so an asynchronous copy has to be
    // finished when the call returns.
    EXPECT_EQ(destination[0], expectedByte);
    EXPECT_EQ(destination[count - 1], expectedByte);
    EXPECT_EQ(destination[count], 0) << "copied past the count";
    if (async) cudaStreamDestroy(stream);
}

TEST_P(CopyKind, IsCheckedAgainstTheRegistry) { checkCopy(GetParam(), false); }
TEST_P(CopyKind, IsCheckedAgainstTheRegistryOnAStream) { checkCopy(GetParam(), true); }

using M = Memory;
// Short names that keep each row of the table below on one line.
constexpr cudaError_t ok = cudaSuccess;
constexpr cudaError_t invalid = cudaErrorInvalidValue;

// Every row runs twice, once through each TEST_P above. Mapped memory is accepted both as the
// destination of a host-to-device copy and as the source of a host-to-host copy, while unmapped
// pinned memory is refused wherever the device side is meant. The kinds 5 and -1 use a pair that
// is valid with other kinds, so the error can come only from the kind itself.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CopyKind,
    testing::Values(
        // host to device: the destination must be device-visible, the source must not be device memory
        CopyCase{M::Device, M::Pageable, cudaMemcpyHostToDevice, ok},
        CopyCase{M::Mapped, M::Pinned, cudaMemcpyHostToDevice, ok},
        CopyCase{M::Device, M::Mapped, cudaMemcpyHostToDevice, ok},
        CopyCase{M::Pageable, M::Pageable, cudaMemcpyHostToDevice, invalid},
        CopyCase{M::Pinned, M::Pageable, cudaMemcpyHostToDevice, invalid},
        CopyCase{M::Device, M::Device, cudaMemcpyHostToDevice, invalid},
        // device to host
        CopyCase{M::Pageable, M::Device, cudaMemcpyDeviceToHost, ok},
        CopyCase{M::Pinned, M::Mapped, cudaMemcpyDeviceToHost, ok},
        CopyCase{M::Pageable, M::Pageable, cudaMemcpyDeviceToHost, invalid},
        CopyCase{M::Pageable, M::Pinned, cudaMemcpyDeviceToHost, invalid},
        CopyCase{M::Device, M::Device, cudaMemcpyDeviceToHost, invalid},
        // device to device
        CopyCase{M::Device, M::Device, cudaMemcpyDeviceToDevice, ok},
        CopyCase{M::Device, M::Mapped, cudaMemcpyDeviceToDevice, ok},
        CopyCase{M::Device, M::Pageable, cudaMemcpyDeviceToDevice, invalid},
        CopyCase{M::Pageable, M::Device, cudaMemcpyDeviceToDevice, invalid},
        CopyCase{M::Device, M::Pinned, cudaMemcpyDeviceToDevice, invalid},
        // host to host
        CopyCase{M::Pageable, M::Pageable, cudaMemcpyHostToHost, ok},
        CopyCase{M::Pinned, M::Mapped, cudaMemcpyHostToHost, ok},
        CopyCase{M::Device, M::Pageable, cudaMemcpyHostToHost, invalid},
        CopyCase{M::Pageable, M::Device, cudaMemcpyHostToHost, invalid},
        // the default kind infers the direction from the addresses
        CopyCase{M::Device, M::Pageable, cudaMemcpyDefault, ok},
        CopyCase{M::Pageable, M::Device, cudaMemcpyDefault, ok},
        CopyCase{M::Pageable, M::Pageable, cudaMemcpyDefault, ok},
        CopyCase{M::Device, M::Device, cudaMemcpyDefault, ok},
        CopyCase{M::Device, M::Pageable, cudaMemcpyKind(5), cudaErrorInvalidMemcpyDirection},
        CopyCase{M::Device, M::Pageable, cudaMemcpyKind(-1), cudaErrorInvalidMemcpyDirection}));

TEST(CopyRange, MustStayInsideRegisteredAllocations) {
    test::useDevices("1");
    Buffers buffers;
    // Twice the buffer size, so in the copies below it is the CUDA allocation that is too short
    // and not this vector.
    std::vector<char> host(2 * bufferBytes, 1);
    char* device = buffers[Memory::Device];
    // An offset of 16 plus 4080 bytes ends exactly at 4096 and is allowed. The next line copies
    // 4081 and ends one byte past the allocation.
    EXPECT_EQ(cudaMemcpy(device + 16, host.data(), bufferBytes - 16, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(device + 16, host.data(), bufferBytes - 15, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    // The limit holds for a device source as well as for a destination, and the next check repeats
    // it for mapped memory.
    EXPECT_EQ(cudaMemcpy(host.data(), device, bufferBytes + 1, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(buffers[Memory::Mapped], host.data(), bufferBytes + 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
}

TEST(CopyArguments, NullPointersAreInvalidAndEmptyCopiesSucceed) {
    test::useDevices("1");
    Buffers buffers;
    EXPECT_EQ(cudaMemcpy(nullptr, buffers[Memory::Pageable], 8, cudaMemcpyHostToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(buffers[Memory::Device], nullptr, 8, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    // With a count of 0 the kinds of memory do not matter: this pair runs against the stated
    // direction and would be refused if there were bytes to copy.
    EXPECT_EQ(cudaMemcpy(buffers[Memory::Pageable], buffers[Memory::Device], 0, cudaMemcpyHostToDevice), cudaSuccess);
}

TEST(CopyOnStream, UnknownStreamIsAnInvalidHandle) {
    test::useDevices("1");
    Buffers buffers;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    // Destroying the stream leaves a handle that is not null but no longer valid. The buffers,
    // counts and direction below are all fine, so the handle is the one thing to object to.
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(buffers[Memory::Device], buffers[Memory::Pageable], 8, cudaMemcpyHostToDevice, stream),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemsetAsync(buffers[Memory::Device], 0, 8, stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
}

TEST(Fill, WritesDeviceVisibleMemoryOnly) {
    test::useDevices("1");
    Buffers buffers;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    EXPECT_EQ(cudaMemset(buffers[Memory::Device], 0xAB, bufferBytes), cudaSuccess);
    // Plain char may be signed, and 0xAB would then compare as a negative number without the cast.
    EXPECT_EQ(uint8_t(buffers[Memory::Device][bufferBytes - 1]), 0xAB);
    EXPECT_EQ(cudaMemsetAsync(buffers[Memory::Mapped] + 8, 7, 8, stream), cudaSuccess);
    // The fill covers bytes 8 to 15, so this is its last byte.
    EXPECT_EQ(buffers[Memory::Mapped][15], 7);
    EXPECT_EQ(cudaMemset(buffers[Memory::Pageable], 0, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset(buffers[Memory::Pinned], 0, 8), cudaErrorInvalidValue);
    // The count fits the buffer, but starting at byte 1 it ends one byte past it.
    EXPECT_EQ(cudaMemset(buffers[Memory::Device] + 1, 0, bufferBytes), cudaErrorInvalidValue);
    // A null stream means the default stream and is accepted, unlike a destroyed one.
    EXPECT_EQ(cudaMemsetAsync(buffers[Memory::Device], 0, 8, nullptr), cudaSuccess);
    cudaStreamDestroy(stream);
}

TEST(CopyAcrossDevices, CopiesBetweenTheDevicesMemory) {
    test::useDevices("2");
    char* first = nullptr;
    char* second = nullptr;
    ASSERT_EQ(cudaMalloc(&first, 64), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&second, 64), cudaSuccess);
    // Device 1 is current by now, yet the memory being filled belongs to device 0. Fills, copies
    // and frees are expected to work on an allocation whichever device is selected.
    ASSERT_EQ(cudaMemset(first, 3, 64), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(second, first, 64, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(second[63], 3);
    cudaFree(first);
    cudaFree(second);
}

// An acceleration-structure buffer holds only its header: copying it to device memory copies the
// header, however large the nominal size.
TEST(AccelerationHeader, DeviceCopyFromAMarkedHeaderCopiesOnlyTheHeader) {
    test::useDevices("1");
    // The header is put at an offset of 256, so that a copy can also begin in front of it and run
    // across it.
    constexpr size_t nominal = 1 << 20, header = 64, offset = 256;
    char* structure = nullptr;
    char* copy = nullptr;
    ASSERT_EQ(cudaMalloc(&structure, offset + nominal), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&copy, nominal), cudaSuccess);
    // The whole allocation is filled, the part after the header too, so that the checks can tell
    // bytes left out from bytes copied.
    std::memset(structure, 1, offset + nominal);
    std::memset(copy, 0, nominal);
    int local = 0;
    // A local variable is not in a registered allocation, so marking it is refused.
    EXPECT_FALSE(markAccelerationHeader(&local, header));
    ASSERT_TRUE(markAccelerationHeader(structure + offset, header));

    ASSERT_EQ(cudaMemcpy(copy, structure + offset, nominal, cudaMemcpyDeviceToDevice), cudaSuccess);
    // Byte 63 is the last of the header and arrives. Byte 64 keeps the zero from the memset,
    // although 1 MiB was asked for.
    EXPECT_EQ(copy[header - 1], 1);
    EXPECT_EQ(copy[header], 0);

    // This copy starts 256 bytes before the mark. The last byte of the destination is still zero
    // from above, so a 1 there proves the full length was copied.
    ASSERT_EQ(cudaMemcpy(copy, structure, nominal, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(copy[nominal - 1], 1) << "a copy that does not start at the header copies everything";

    std::vector<char> host(nominal, 0);
    ASSERT_EQ(cudaMemcpy(host.data(), structure + offset, nominal, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(host[nominal - 1], 1) << "a download copies everything";
    cudaFree(structure);
    cudaFree(copy);
}

}  // namespace
}  // namespace qr7cpu
