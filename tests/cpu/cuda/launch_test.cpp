// Kernel launches and parallel loops on the worker arena.
#include "environment.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/kernel.h>
#include <qr7cpu/runtime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <cfenv>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qr7cpu {
namespace {

using testing::HasSubstr;

// Runs kernels and range callbacks on the CPU device and checks what they recorded. launchKernel
// runs recordVisit once per thread of a block, while launchBlockRanges and parallelFor hand a
// callback half-open index ranges together with a context pointer. Bodies may run concurrently, so
// they record through atomics or under a mutex, and the tests read the results as soon as the call
// returns, which relies on it having finished the work. Environment variables and CPU affinity are
// set before the first call into the device, since the worker count depends on them.
struct Visit {
    std::atomic<int> count{0};
    std::atomic<bool> coordinatesMatch{true};
};

// Records each (block, thread) by its linear global index and checks the coordinates it sees.
void recordVisit(Visit* visits, dim3 expectedGrid, dim3 expectedBlock) {
    // The launch's own extents arrive as kernel arguments too, so the built-in variables are
    // compared with values that took another route.
    const bool dims = gridDim.x == expectedGrid.x && gridDim.y == expectedGrid.y && gridDim.z == expectedGrid.z &&
                      blockDim.x == expectedBlock.x && blockDim.y == expectedBlock.y && blockDim.z == expectedBlock.z;
    const bool inRange = blockIdx.x < gridDim.x && blockIdx.y < gridDim.y && blockIdx.z < gridDim.z &&
                         threadIdx.x < blockDim.x && threadIdx.y < blockDim.y && threadIdx.z < blockDim.z;
    // Returns before counting, because wrong coordinates could index past the end of the array.
    // Element 0 holds the flag for the whole launch.
    if (!dims || !inRange) {
        visits[0].coordinatesMatch = false;
        return;
    }
    // For a 7x5x3 grid of 4x3x2 blocks, the last block (6, 4, 2) gets 6 + 7 * (4 + 5 * 2) = 104
    // and its last thread (3, 2, 1) gets 3 + 4 * (2 + 3 * 1) = 23. The counter is 104 * 24 + 23 =
    // 2519, the last of 2520.
    const uint64_t block = blockIdx.x + uint64_t(gridDim.x) * (blockIdx.y + uint64_t(gridDim.y) * blockIdx.z);
    const uint64_t thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const uint64_t threadsPerBlock = uint64_t(blockDim.x) * blockDim.y * blockDim.z;
    ++visits[block * threadsPerBlock + thread].count;
}

void expectEachVisitedOnce(const std::vector<Visit>& visits) {
    EXPECT_TRUE(visits[0].coordinatesMatch);
    // Sums up the wrong counters instead of expecting on each, so a broken launch prints one line
    // and not up to two million.
    size_t wrong = 0;
    for (const Visit& visit : visits) wrong += visit.count != 1;
    EXPECT_EQ(wrong, 0u) << "of " << visits.size();
}

TEST(Launch, EveryBlockAndThreadOfA3DConfigurationRunsOnce) {
    test::useDevices("1");
    const dim3 grid(7, 5, 3), block(4, 3, 2);
    std::vector<Visit> visits(7 * 5 * 3 * 4 * 3 * 2);
    ASSERT_EQ(launchKernel(recordVisit, grid, block, nullptr, visits.data(), grid, block), cudaSuccess);
    expectEachVisitedOnce(visits);
}

TEST(Launch, TwoMillionOneThreadBlocksEachRunOnce) {
    test::useDevices("1");
    const dim3 grid(2000, 1000, 1), block(1);
    std::vector<Visit> visits(2000 * 1000);
    ASSERT_EQ(launchKernel(recordVisit, grid, block, nullptr, visits.data(), grid, block), cudaSuccess);
    expectEachVisitedOnce(visits);
}

TEST(Launch, RunsOnAStreamOfTheDevice) {
    test::useDevices("1");
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    const dim3 grid(3, 1, 2), block(32);
    std::vector<Visit> visits(3 * 2 * 32);
    ASSERT_EQ(launchKernel(recordVisit, grid, block, stream, visits.data(), grid, block), cudaSuccess);
    expectEachVisitedOnce(visits);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    // The handle is stale by now, and the launch must refuse it.
    EXPECT_EQ(launchKernel(recordVisit, grid, block, stream, visits.data(), grid, block),
              cudaErrorInvalidResourceHandle);
}

void mustNotRun(void*, uint64_t, uint64_t) { ADD_FAILURE() << "an invalid launch ran"; }

class InvalidConfiguration : public testing::TestWithParam<std::pair<dim3, dim3>> {};

TEST_P(InvalidConfiguration, FailsAndSetsTheLastError) {
    test::useDevices("1");
    const auto [grid, block] = GetParam();
    EXPECT_EQ(launchBlockRanges(grid, block, nullptr, mustNotRun, nullptr), cudaErrorInvalidConfiguration);
    // The error has to be both returned and stored for cudaGetLastError.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
}

// Each extent is zero once, then each limit is passed: 1025 threads in x, 32 * 32 * 2 = 2048
// threads in a block whose extents are fine one by one, 65 threads in z, 65536 blocks in y and
// 2^31 blocks in x.
INSTANTIATE_TEST_SUITE_P(Configurations, InvalidConfiguration,
                         testing::Values(std::pair{dim3(0, 1, 1), dim3(1)}, std::pair{dim3(1, 0, 1), dim3(1)},
                                         std::pair{dim3(1, 1, 0), dim3(1)}, std::pair{dim3(1), dim3(0, 1, 1)},
                                         std::pair{dim3(1), dim3(1, 0, 1)}, std::pair{dim3(1), dim3(1, 1, 0)},
                                         std::pair{dim3(1), dim3(1025)}, std::pair{dim3(1), dim3(32, 32, 2)},
                                         std::pair{dim3(1), dim3(1, 1, 65)}, std::pair{dim3(1, 65536), dim3(1)},
                                         std::pair{dim3(0x80000000u), dim3(1)}));

TEST(Launch, LargestBlockIsValid) {
    test::useDevices("1");
    std::atomic<uint64_t> blocks{0};
    // Captures nothing, so that it converts to a plain function pointer; the counter comes in
    // through the context. Adding up range lengths gives 2 * 3 = 6 blocks however they are split.
    const auto count = [](void* context, uint64_t first, uint64_t end) {
        *static_cast<std::atomic<uint64_t>*>(context) += end - first;
    };
    EXPECT_EQ(launchBlockRanges(dim3(2, 3), dim3(32, 32), nullptr, count, &blocks), cudaSuccess);
    EXPECT_EQ(blocks, 6u);
}

constexpr unsigned flushToZero = 1u << 15, denormalsAreZero = 1u << 6, roundingBits = 3u << 13;
constexpr unsigned mxcsrStatusFlags = 0x3F;  // sticky exception flags, not control state

struct FloatingPointSeen {
    std::atomic<int> wrongControl{0};
    std::atomic<int> denormalsSurvived{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

void inspectFloatingPoint(void* context, uint64_t first, uint64_t end) {
    auto& seen = *static_cast<FloatingPointSeen*>(context);
    for (uint64_t i = first; i < end; ++i) {
        const unsigned mxcsr = _mm_getcsr();
        // Both flush bits must be set, and a rounding field of zero means round to nearest.
        if ((mxcsr & (flushToZero | denormalsAreZero)) != (flushToZero | denormalsAreZero) || (mxcsr & roundingBits))
            ++seen.wrongControl;
        // 1e-40 lies below the smallest normal float, about 1.2e-38, so the product is zero only
        // with flushing on. volatile keeps the compiler from working it out beforehand.
        volatile float denormal = 1e-40f;
        if (denormal * 1.0f != 0.0f) ++seen.denormalsSurvived;
        usleep(100);  // long enough that the other workers join in
    }
    // Taken once per range and after the loop, so the sleeps of different workers overlap.
    std::lock_guard lock(seen.mutex);
    seen.threads.insert(std::this_thread::get_id());
}

// oneTBB hands its workers the floating-point state of whichever thread used it first; every
// range must nevertheless run with FTZ, DAZ and round-to-nearest, and the caller keep its own.
TEST(Launch, EveryWorkerRunsWithFlushToZeroAndRoundToNearest) {
    test::useDevices("1");
    // Gives the caller a rounding mode the workers must not have, before the arena is first used,
    // so a state that leaks either way shows up.
    std::fesetround(FE_TOWARDZERO);
    const unsigned callerMxcsr = _mm_getcsr();
    FloatingPointSeen seen;
    ASSERT_EQ(launchBlockRanges(dim3(2000), dim3(1), nullptr, inspectFloatingPoint, &seen), cudaSuccess);
    parallelFor(2000, 1, inspectFloatingPoint, &seen);
    EXPECT_EQ(seen.wrongControl, 0);
    EXPECT_EQ(seen.denormalsSurvived, 0);
    // Arithmetic on the calling thread may raise sticky flags, so only the control bits are
    // compared.
    EXPECT_EQ(_mm_getcsr() & ~mxcsrStatusFlags, callerMxcsr & ~mxcsrStatusFlags);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    std::fesetround(FE_TONEAREST);
    if (workerThreadCount() > 1) {
        EXPECT_GT(seen.threads.size(), 1u) << "the check ran on one thread only";
    }
}

// Every place that gives the number of workers agrees, and a launch uses no more threads.
void expectWorkers(int expected) {
    EXPECT_EQ(workerThreadCount(), expected);
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_THAT(prop.name, HasSubstr(", " + std::to_string(expected) + " threads)"));
    EXPECT_EQ(prop.multiProcessorCount, expected);
    FloatingPointSeen seen;
    ASSERT_EQ(launchBlockRanges(dim3(1000), dim3(1), nullptr, inspectFloatingPoint, &seen), cudaSuccess);
    // An upper bound only, as nothing guarantees that every worker picks up a range.
    EXPECT_LE(seen.threads.size(), size_t(expected));
}

class ThreadsSetting : public testing::TestWithParam<int> {};

TEST_P(ThreadsSetting, CapsTheWorkers) {
    const int setting = GetParam();
    // With 3 CPUs allowed, a setting of 3 could not be told from no setting, so the test needs at
    // least 4.
    if (allowedCpuCount() <= setting)
        GTEST_SKIP() << "a setting of " << setting << " caps nothing on " << allowedCpuCount() << " CPUs";
    test::useDevices("1");
    test::setVariable("QUILLRAY_CPU_THREADS", std::to_string(setting).c_str());
    expectWorkers(setting);
}

INSTANTIATE_TEST_SUITE_P(Settings, ThreadsSetting, testing::Values(1, 3));

TEST(Launch, WithoutASettingEveryAllowedCpuWorks) {
    test::useDevices("1");
    // Unsets the variable, so a value inherited from the shell does not count.
    test::setVariable("QUILLRAY_CPU_THREADS", nullptr);
    expectWorkers(allowedCpuCount());
}

TEST(Launch, ASettingAboveTheAllowedCpusGetsThemAll) {
    test::useDevices("1");
    test::setVariable("QUILLRAY_CPU_THREADS", "100000");
    expectWorkers(allowedCpuCount());
}

// The count is the affinity mask's, not the machine's: a process confined to one CPU (as taskset
// or a container's cpuset confine it) gets one worker.
TEST(Launch, WorkersFollowTheAffinityMask) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    // CPU 0 may lie outside the mask, so the test picks the first CPU it is allowed to use.
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    test::useDevices("1");
    EXPECT_EQ(allowedCpuCount(), 1);
    expectWorkers(1);
}

TEST(Launch, BadThreadsSettingIsReportedAndEveryAllowedCpuUsed) {
    test::useDevices("1");
    test::setVariable("QUILLRAY_CPU_THREADS", "many");
    // Capturing starts before the call that reads the variable, as the warning is written during
    // it.
    testing::internal::CaptureStderr();
    const int threads = workerThreadCount();
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(threads, allowedCpuCount());
    EXPECT_THAT(warning, HasSubstr("QUILLRAY_CPU_THREADS"));
    EXPECT_THAT(warning, HasSubstr("\"many\""));
}

struct RangeLog {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

void logRange(void* context, uint64_t first, uint64_t end) {
    auto& log = *static_cast<RangeLog*>(context);
    std::lock_guard lock(log.mutex);
    log.ranges.emplace_back(first, end);
}

// Ranges are whole grains aligned to the grain, so a grain of 64 keeps an 8x8 tile together.
TEST(ParallelFor, RangesAreAlignedWholeGrainsCoveringTheCount) {
    test::useDevices("1");
    for (const auto& [count, grain] : {std::pair<uint64_t, uint64_t>{1000, 64}, {1, 64}, {100000, 64}, {5, 1}}) {
        RangeLog log;
        parallelFor(count, grain, logRange, &log);
        // Ranges are logged in the order they finish, so they are sorted by start before the walk
        // checks for gaps and overlaps.
        std::sort(log.ranges.begin(), log.ranges.end());
        uint64_t next = 0;
        for (const auto& [first, end] : log.ranges) {
            EXPECT_EQ(first, next) << "ranges must tile [0, count)";
            EXPECT_EQ(first % grain, 0u);
            // Only the last range may end in a partial grain: 1000 is 15 grains of 64 and a rest
            // of 40.
            if (end != count) {
                EXPECT_EQ((end - first) % grain, 0u);
            }
            next = end;
        }
        EXPECT_EQ(next, count);
        // 100000 items make 1563 grains, so one worker must get them merged into at most 16
        // ranges.
        EXPECT_LE(log.ranges.size(), size_t(16 * workerThreadCount())) << "a few ranges per worker";
    }
    // A count of zero must not call the body at all, not even with an empty range.
    RangeLog empty;
    parallelFor(0, 64, logRange, &empty);
    EXPECT_TRUE(empty.ranges.empty());
}

}  // namespace
}  // namespace qr7cpu
