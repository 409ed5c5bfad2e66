// Device and page-locked memory: budgets, alignment, the registry, the free observer.
#include "environment.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/runtime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace qr7cpu {
namespace {

using testing::HasSubstr;

// Allocates, looks up and frees device and page-locked memory and compares the results with the
// live byte counts. Device memory, from the runtime or the driver call, is charged to a budget per
// device, while page-locked memory draws on one budget for the process. Both kinds are found by
// findAllocation from an address inside the block, and a successful free notifies the observer.
// The usual path is to set the budgets, allocate up to a limit, free, and see the counts return to
// zero; the last test does this from eight threads.
constexpr size_t KiB = 1 << 10, MiB = 1 << 20;

TEST(DeviceMemory, BudgetEndsInOutOfMemoryAndLiveBytesReturnToZero) {
    // The part after each colon is that device's budget: 1 MiB for device 0 and 64 KiB for device
    // 1.
    test::useDevices("8.6:1M,8.6:64K");
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 512 * KiB), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 512 * KiB), cudaSuccess);
    EXPECT_EQ(liveDeviceBytes(0), 1 * MiB);
    // Two blocks of 512 KiB fill the budget of 1 MiB exactly, so even one byte more is refused.
    EXPECT_EQ(cudaMalloc(&c, 1), cudaErrorMemoryAllocation);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
    EXPECT_EQ(liveDeviceBytes(0), 1 * MiB);
    EXPECT_EQ(liveDeviceBytes(1), 0u);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&c, 64 * KiB), cudaSuccess) << "each device has a budget of its own";
    EXPECT_EQ(liveDeviceBytes(1), 64 * KiB);

    // Device 1 is current here, yet a and b came from device 0. Each free must credit the device
    // that owns the block, or the two counts below would be wrong.
    for (void* pointer : {a, b, c}) EXPECT_EQ(cudaFree(pointer), cudaSuccess);
    EXPECT_EQ(liveDeviceBytes(0), 0u);
    EXPECT_EQ(liveDeviceBytes(1), 0u);
    ASSERT_EQ(cudaMalloc(&a, 64 * KiB), cudaSuccess) << "freed memory is available again";
    EXPECT_EQ(cudaFree(a), cudaSuccess);
}

TEST(DeviceMemory, IsAlignedTo256BytesAndChargedInWholeUnits) {
    test::useDevices("8.6:1M");
    std::vector<void*> pointers;
    for (size_t size : {1, 3, 255, 256, 257, 1000, 4096}) {
        void* pointer = nullptr;
        ASSERT_EQ(cudaMalloc(&pointer, size), cudaSuccess);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % 256, 0u) << size;
        pointers.push_back(pointer);
    }
    // Each size is rounded up to units of 256 bytes: 1, 3, 255 and 256 take one unit, 257 takes
    // two, 1000 four and 4096 sixteen. That makes 26 units, or 6656 bytes.
    EXPECT_EQ(liveDeviceBytes(0), size_t(256 * (1 + 1 + 1 + 1 + 2 + 4 + 16)));
    for (void* pointer : pointers) cudaFree(pointer);
    EXPECT_EQ(liveDeviceBytes(0), 0u);
}

TEST(DeviceMemory, ZeroBytesGiveANullPointer) {
    test::useDevices("1");
    // The variable starts with its own address, so finding null afterwards proves that the call
    // wrote it.
    void* pointer = &pointer;
    EXPECT_EQ(cudaMalloc(&pointer, 0), cudaSuccess);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(liveDeviceBytes(0), 0u);
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 16), cudaErrorInvalidValue);
}

TEST(DeviceMemory, FreeAcceptsOnlyTheBaseOfALiveDeviceAllocation) {
    test::useDevices("1");
    char* device = nullptr;
    void* pinned = nullptr;
    int local = 0;
    ASSERT_EQ(cudaMalloc(&device, 1024), cudaSuccess);
    ASSERT_EQ(cudaHostAlloc(&pinned, 1024, cudaHostAllocMapped), cudaSuccess);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    // Three addresses that are not the base of a device block: a local variable, the inside of a
    // block, and the base of a page-locked block.
    EXPECT_EQ(cudaFree(&local), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device + 256), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(pinned), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    // The refused frees must leave the charge untouched. 1024 is four whole units, so the count
    // equals the requested size.
    EXPECT_EQ(liveDeviceBytes(0), 1024u);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue) << "double free";
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST(DeviceMemory, PointersAreFoundOnEveryDeviceAndChargedToTheirOwner) {
    test::useDevices("8.6:1M,8.6:1M");
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    char* pointer = nullptr;
    ASSERT_EQ(cudaMalloc(&pointer, 1000), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    AllocationInfo info{};
    // Offset 999 is the last byte of the block. The registry keeps the requested size of 1000, not
    // the 1024 bytes charged, so offset 1000 is outside although it lies in the last unit.
    ASSERT_TRUE(findAllocation(pointer + 999, &info));
    EXPECT_EQ(info.base, pointer);
    EXPECT_EQ(info.size, 1000u);
    EXPECT_EQ(info.device, 1);
    EXPECT_EQ(info.kind, AllocationKind::Device);
    EXPECT_FALSE(findAllocation(pointer + 1000, &info)) << "one past the end";

    EXPECT_EQ(cudaFree(pointer), cudaSuccess) << "freed while device 0 is current";
    EXPECT_EQ(liveDeviceBytes(1), 0u);
    EXPECT_EQ(liveDeviceBytes(0), 0u);
    EXPECT_FALSE(findAllocation(pointer, &info));
}

TEST(DriverMemory, AllocatesFromTheSameBudget) {
    test::useDevices("8.6:64K");
    CUdeviceptr pointer = 0;
    // The driver call refuses a size of zero, where cudaMalloc reports success and gives a null
    // pointer.
    EXPECT_EQ(cuMemAlloc(&pointer, 0), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuMemAlloc(&pointer, 128 * KiB), CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "driver calls leave the runtime's last error alone";
    ASSERT_EQ(cuMemAlloc(&pointer, 64 * KiB), CUDA_SUCCESS);
    EXPECT_EQ(pointer % 256, 0u);
    EXPECT_EQ(liveDeviceBytes(0), 64 * KiB);
    // As with cudaFree, only the base address releases a block. The refused call leaves it live
    // for the proper free on the next line.
    EXPECT_EQ(cuMemFree(pointer + 8), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuMemFree(pointer), CUDA_SUCCESS);
    EXPECT_EQ(cuMemFree(0), CUDA_SUCCESS);
    EXPECT_EQ(liveDeviceBytes(0), 0u);
}

TEST(PinnedMemory, ProcessWideBudgetEndsInOutOfMemory) {
    test::useDevices("2");
    test::setVariable("QUILLRAY_CPU_HOST_MEMORY", "1M");
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(cudaHostAlloc(&a, 768 * KiB, cudaHostAllocPortable | cudaHostAllocMapped), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // 768 KiB of the 1 MiB are taken, which leaves 256 KiB. The request for 512 KiB fails although
    // another device is current, and the 256 KiB below then fit exactly.
    EXPECT_EQ(cudaHostAlloc(&b, 512 * KiB, cudaHostAllocMapped), cudaErrorMemoryAllocation)
        << "the budget is shared by all devices";
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaHostAlloc(&b, 256 * KiB, 0), cudaSuccess);
    EXPECT_EQ(liveHostBytes(), 1 * MiB);
    EXPECT_EQ(liveDeviceBytes(0), 0u) << "page-locked memory is not device memory";
    EXPECT_EQ(cudaFreeHost(a), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(b), cudaSuccess);
    EXPECT_EQ(liveHostBytes(), 0u);
}

TEST(PinnedMemory, BadBudgetIsReportedAndThePhysicalMemoryUsed) {
    test::useDevices("1");
    test::setVariable("QUILLRAY_CPU_HOST_MEMORY", "lots");
    // The allocation below is the first call to need the host budget, so the warning about the bad
    // value falls inside the capture.
    testing::internal::CaptureStderr();
    void* pointer = nullptr;
    EXPECT_EQ(cudaHostAlloc(&pointer, 4 * MiB, 0), cudaSuccess);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_THAT(warning, HasSubstr("QUILLRAY_CPU_HOST_MEMORY"));
    EXPECT_THAT(warning, HasSubstr("\"lots\""));
    EXPECT_EQ(cudaFreeHost(pointer), cudaSuccess);
}

TEST(PinnedMemory, MappedMemoryIsItsOwnDeviceAlias) {
    test::useDevices("2");
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    char* mapped = nullptr;
    char* unmapped = nullptr;
    char* device = nullptr;
    int local = 0;
    ASSERT_EQ(cudaHostAlloc(&mapped, 4096, cudaHostAllocMapped), cudaSuccess);
    // Portable without the mapped flag: the block is page-locked, but asking for its device
    // pointer must fail.
    ASSERT_EQ(cudaHostAlloc(&unmapped, 4096, cudaHostAllocPortable), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&device, 4096), cudaSuccess);

    void* alias = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&alias, mapped, 0), cudaSuccess);
    EXPECT_EQ(alias, mapped);
    // An address inside the block is accepted too, and its offset of 100 is kept in the alias.
    ASSERT_EQ(cudaHostGetDevicePointer(&alias, mapped + 100, 0), cudaSuccess);
    EXPECT_EQ(alias, mapped + 100);
    // The last argument is a flags word that must be 0. The next three calls fail because of the
    // address: unmapped, device and ordinary host memory.
    EXPECT_EQ(cudaHostGetDevicePointer(&alias, mapped, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostGetDevicePointer(&alias, unmapped, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostGetDevicePointer(&alias, device, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostGetDevicePointer(&alias, &local, 0), cudaErrorInvalidValue);

    AllocationInfo info{};
    ASSERT_TRUE(findAllocation(mapped + 4095, &info));
    EXPECT_EQ(info.kind, AllocationKind::PinnedHost);
    EXPECT_TRUE(info.mapped);
    // Page-locked memory records the device that was current when it was allocated, although its
    // budget belongs to the process.
    EXPECT_EQ(info.device, 1);
    ASSERT_TRUE(findAllocation(unmapped, &info));
    EXPECT_FALSE(info.mapped);

    // cudaFreeHost mirrors cudaFree: it takes the base of a page-locked block or null, and refuses
    // device memory and inner addresses.
    EXPECT_EQ(cudaFreeHost(device), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(mapped + 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(mapped), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(unmapped), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

TEST(PinnedMemory, UnknownFlagsAreInvalid) {
    test::useDevices("1");
    void* pointer = nullptr;
    // 8 is a bit beyond the defined flags for portable (1), mapped (2) and write-combined (4)
    // memory.
    EXPECT_EQ(cudaHostAlloc(&pointer, 64, 8), cudaErrorInvalidValue);
    EXPECT_EQ(liveHostBytes(), 0u);
}

// Has namespace scope because the observer is a plain function with no context argument to carry a
// container.
std::vector<std::pair<void*, size_t>> observedFrees;

void observeFree(void* base, size_t size) { observedFrees.emplace_back(base, size); }

TEST(FreeObserver, SeesEverySuccessfulRelease) {
    test::useDevices("1");
    setFreeObserver(observeFree);
    void* device = nullptr;
    void* pinned = nullptr;
    CUdeviceptr driver = 0;
    ASSERT_EQ(cudaMalloc(&device, 100), cudaSuccess);
    ASSERT_EQ(cudaHostAlloc(&pinned, 200, cudaHostAllocMapped), cudaSuccess);
    ASSERT_EQ(cuMemAlloc(&driver, 300), CUDA_SUCCESS);
    // A refused free and a free of null release nothing, so neither may reach the observer.
    EXPECT_EQ(cudaFree(static_cast<char*>(device) + 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_TRUE(observedFrees.empty());

    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cuMemFree(driver), CUDA_SUCCESS);
    using Free = std::pair<void*, size_t>;
    // The observer gets the requested sizes of 100, 200 and 300, not the rounded charges. It has
    // run by the time each free returns, as the list is read without waiting.
    EXPECT_THAT(observedFrees, testing::ElementsAre(Free{device, 100}, Free{pinned, 200},
                                                    Free{reinterpret_cast<void*>(driver), 300}));
    setFreeObserver(nullptr);
}

// Threads allocate, look up and free on several devices at once; a reader walks the others'
// pointers meanwhile. Budgets must never be exceeded and the books must balance at the end.
TEST(MemoryThreadSafety, ConcurrentAllocationLookupAndFree) {
    // Threads with an even number use device 0 and the others device 1, so four threads compete
    // for each budget of 4 MiB.
    test::useDevices("8.6:4M,8.6:4M");
    constexpr int threads = 8, rounds = 2000;
    std::atomic<bool> overBudget{false}, lost{false}, done{false};
    std::atomic<char*> published{nullptr};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Seeding with the thread number gives each thread the same sequence of sizes in every
            // run, though the interleaving still varies.
            std::mt19937 random(t);
            // The current device is kept per thread, so each worker has to select its own.
            cudaSetDevice(t % 2);
            std::vector<char*> mine;
            for (int round = 0; round < rounds; ++round) {
                char* pointer = nullptr;
                const size_t size = 1 + random() % (64 * KiB);
                if (cudaMalloc(&pointer, size) == cudaSuccess) {
                    AllocationInfo info{};
                    // Looks up the last byte of a block that only this thread can free. A miss or
                    // a wrong base therefore means that changes by other threads disturbed the
                    // registry.
                    if (!findAllocation(pointer + size - 1, &info) || info.base != pointer || info.device != t % 2)
                        lost = true;
                    mine.push_back(pointer);
                    published = pointer;
                } else {
                    // A refused allocation does not fail the test. Reading the last error clears
                    // it for the next round.
                    cudaGetLastError();
                }
                if (liveDeviceBytes(t % 2) > 4 * MiB) overBudget = true;
                // A thread never keeps more than eight blocks after a round: a ninth forces a
                // release, and below that the choice is random. The oldest block goes first, so
                // blocks stay live across other threads' changes.
                const bool release = !mine.empty() && (mine.size() > 8 || (random() & 1));
                if (release) {
                    if (cudaFree(mine.front()) != cudaSuccess) lost = true;
                    mine.erase(mine.begin());
                }
            }
            // Releases what is left, without which the live bytes could not return to zero at the
            // end.
            for (char* pointer : mine)
                if (cudaFree(pointer) != cudaSuccess) lost = true;
        });
    }
    // The published pointer may be null or already freed by the time it is looked up, so the
    // result is ignored and the address is never dereferenced. Only the lookup itself runs against
    // the changes.
    std::thread reader([&] {
        AllocationInfo info{};
        while (!done) findAllocation(published.load(), &info);
    });
    for (std::thread& worker : workers) worker.join();
    // Set after the workers have joined, so the reader runs alongside them to the end, and before
    // its own join, which would otherwise wait forever.
    done = true;
    reader.join();
    EXPECT_FALSE(overBudget);
    EXPECT_FALSE(lost);
    EXPECT_EQ(liveDeviceBytes(0), 0u);
    EXPECT_EQ(liveDeviceBytes(1), 0u);
}

}  // namespace
}  // namespace qr7cpu
