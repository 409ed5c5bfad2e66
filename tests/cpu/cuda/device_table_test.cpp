// The device table: every form of QUILLRAY_CPU_DEVICES, device properties and selection.
#include "environment.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/kernel.h>
#include <qr7cpu/runtime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace qr7cpu {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

// Physical memory in bytes, the size expected of a device whose entry names none. Both factors are
// widened to 64 bits before the multiplication, so the product does not depend on the width of
// long.
uint64_t ram() { return uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE)); }

constexpr uint64_t KiB = 1ull << 10, MiB = 1ull << 20, GiB = 1ull << 30;
// A marker for the table below, replaced by the result of ram() when a case is checked. It has to
// be a value that no row uses as a real size.
constexpr uint64_t RAM = ~0ull;  // stands for the physical memory

struct ExpectedDevice {
    int major;
    int minor;
    uint64_t memory;
};

// One value of the variable and what it should lead to. Where fails is true the device list is not
// looked at, so those rows leave it empty.
struct TableCase {
    const char* value;  // nullptr: unset
    bool fails;         // cudaGetDeviceCount reports cudaErrorNoDevice
    const char* badItem;  // expected in the one warning line; nullptr: no warning
    std::vector<ExpectedDevice> devices;
};

// The null check matters because streaming a null char pointer is undefined.
void PrintTo(const TableCase& c, std::ostream* out) { *out << (c.value ? c.value : "<unset>"); }

class DeviceTableForm : public testing::TestWithParam<TableCase> {};

TEST_P(DeviceTableForm, GivesTheDevicesItDescribes) {
    const TableCase& c = GetParam();
    test::useDevices(c.value);
    // The warning is expected from the count call itself, so the capture is opened right before it
    // and closed right after.
    testing::internal::CaptureStderr();
    // No successful call can give -7, so finding it again later proves that a failed call leaves
    // the output alone.
    int count = -7;
    const cudaError_t result = cudaGetDeviceCount(&count);
    const std::string warning = testing::internal::GetCapturedStderr();

    if (c.badItem == nullptr) {
        EXPECT_EQ(warning, "");
    } else {
        EXPECT_THAT(warning, HasSubstr("QUILLRAY_CPU_DEVICES"));
        // The quotes are part of the match, so the warning has to name exactly the bad item and
        // not just contain its text somewhere.
        EXPECT_THAT(warning, HasSubstr(std::string("\"") + c.badItem + "\""));
        EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
    }
    if (c.fails) {
        EXPECT_EQ(result, cudaErrorNoDevice);
        EXPECT_EQ(count, -7);
        // The runtime's own count reports the failure as -1, which keeps it distinct from a valid
        // table with no devices.
        EXPECT_EQ(deviceCount(), -1);
        EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
        return;
    }
    ASSERT_EQ(result, cudaSuccess);
    // Fatal, because the loop uses this count to index the expected devices.
    ASSERT_EQ(count, int(c.devices.size()));
    EXPECT_EQ(deviceCount(), count);
    for (int i = 0; i < count; ++i) {
        cudaDeviceProp prop;
        ASSERT_EQ(cudaGetDeviceProperties(&prop, i), cudaSuccess);
        EXPECT_EQ(prop.major, c.devices[i].major) << "device " << i;
        EXPECT_EQ(prop.minor, c.devices[i].minor) << "device " << i;
        EXPECT_EQ(prop.totalGlobalMem, c.devices[i].memory == RAM ? ram() : c.devices[i].memory) << "device " << i;
    }
}

// A plain number gives that many 8.6 devices, and a list gives each version with an optional size.
// A size without a suffix is in bytes, so 1048576 is 1 MiB, and spaces around an item are ignored.
// An explicit 0 means no memory, not the default. One bad item fails the whole value even when the
// others are good. The last row overflows: 99999999999 * 2^30 is about 1.07e20, more than 64 bits
// can hold.
INSTANTIATE_TEST_SUITE_P(
    Forms, DeviceTableForm,
    testing::Values(
        TableCase{nullptr, false, nullptr, {{8, 6, RAM}}},
        TableCase{"", false, nullptr, {{8, 6, RAM}}},
        TableCase{"3", false, nullptr, {{8, 6, RAM}, {8, 6, RAM}, {8, 6, RAM}}},
        TableCase{"8", false, nullptr, std::vector<ExpectedDevice>(8, {8, 6, RAM})},
        TableCase{"0", false, nullptr, {}},
        TableCase{"error", true, nullptr, {}},
        TableCase{"8.6,8.6:512M,3.5", false, nullptr, {{8, 6, RAM}, {8, 6, 512 * MiB}, {3, 5, RAM}}},
        TableCase{"7.5:2G", false, nullptr, {{7, 5, 2 * GiB}}},
        TableCase{" 8.6:64K , 8.0:1048576 ", false, nullptr, {{8, 6, 64 * KiB}, {8, 0, MiB}}},
        TableCase{"8.6:0", false, nullptr, {{8, 6, 0}}},
        TableCase{"8.x", true, "8.x", {}},
        TableCase{"8.6,,8.6", true, "", {}},
        TableCase{"8.6:12Q", true, "8.6:12Q", {}},
        TableCase{"8.6:", true, "8.6:", {}},
        TableCase{"eight", true, "eight", {}},
        TableCase{"8.6,100.0", true, "100.0", {}},
        TableCase{"8.10", true, "8.10", {}},
        TableCase{"-1", true, "-1", {}},
        TableCase{"65", true, "65", {}},
        TableCase{"8.6:99999999999G", true, "8.6:99999999999G", {}}));

TEST(DeviceProperties, DescribeTheVirtualDevice) {
    test::useDevices("8.6,7.5:256M");
    cudaDeviceProp prop;
    // The second device is queried because its version and memory both differ from the first
    // one's, so properties taken from the wrong entry would show.
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 1), cudaSuccess);
    const std::string threads = std::to_string(workerThreadCount());
    // The processor description varies between machines, so the pattern asks just for some text
    // there. The device number and the thread count have to be exact.
    EXPECT_THAT(prop.name, MatchesRegex("Quillray CPU device 1 \\(.+, " + threads + " threads\\)"));
    EXPECT_EQ(prop.totalGlobalMem, 256 * MiB);
    EXPECT_EQ(prop.major, 7);
    EXPECT_EQ(prop.minor, 5);
    EXPECT_EQ(prop.multiProcessorCount, workerThreadCount());
    EXPECT_EQ(prop.maxThreadsPerBlock, 1024);
    EXPECT_EQ(prop.warpSize, 32);
    EXPECT_EQ(prop.canMapHostMemory, 1);
    EXPECT_EQ(prop.unifiedAddressing, 1);
}

TEST(DeviceProperties, InvalidOrdinalIsInvalidDevice) {
    test::useDevices("2");
    cudaDeviceProp prop;
    // Two devices have ordinals 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 2), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(&prop, -1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    // Here the ordinal is valid and the null output pointer is at fault, which gives a different
    // error.
    EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
}

TEST(DeviceSelection, IsPerHostThreadAndStartsAtZero) {
    test::useDevices("3");
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0);
    ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
    EXPECT_EQ(currentDevice(), 2);
    int otherThreadsDevice = -1;
    // The new thread starts on device 0 although this one has chosen 2. Joining at once makes the
    // result safe to read on the next line.
    std::thread([&] { cudaGetDevice(&otherThreadsDevice); }).join();
    EXPECT_EQ(otherThreadsDevice, 0);
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 2);
}

TEST(DeviceSelection, InvalidOrdinalKeepsTheCurrentDevice) {
    test::useDevices("2");
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    // Neither refused call may reset the selection to 0 or move it.
    EXPECT_EQ(currentDevice(), 1);
}

TEST(DeviceSelection, ContextIsTheCurrentDevices) {
    test::useDevices("2");
    CUcontext first = nullptr, second = nullptr;
    ASSERT_EQ(cuCtxGetCurrent(&first), CUDA_SUCCESS);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cuCtxGetCurrent(&second), CUDA_SUCCESS);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    // Each device has a context of its own, and selecting a device makes its context the current
    // one.
    EXPECT_NE(first, second);
}

// Passed as the body of a launch that must be refused, so running it at all is a failure.
void bodyNeverRuns(void*, uint64_t, uint64_t) { ADD_FAILURE() << "a launch ran without a device"; }

// Every call that needs a device reports the table's error, and each sets the last error.
void expectEveryDeviceCallFailsWith(cudaError_t expected) {
    int scratch = 0;
    void* pointer = nullptr;
    cudaStream_t stream = nullptr;
    cudaDeviceProp prop;
    CUdeviceptr driverPointer = 0;
    CUcontext context = nullptr;
    EXPECT_EQ(cudaSetDevice(0), expected);
    EXPECT_EQ(cudaGetLastError(), expected);
    EXPECT_EQ(cudaGetDevice(&scratch), expected);
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 0), expected);
    // Freeing null normally succeeds without doing anything, so this checks that the missing
    // device is reported first.
    EXPECT_EQ(cudaFree(nullptr), expected);
    EXPECT_EQ(cudaMalloc(&pointer, 256), expected);
    EXPECT_EQ(cudaHostAlloc(&pointer, 256, cudaHostAllocMapped), expected);
    EXPECT_EQ(cudaFreeHost(nullptr), expected);
    EXPECT_EQ(cudaStreamCreate(&stream), expected);
    EXPECT_EQ(cudaStreamSynchronize(nullptr), expected);
    EXPECT_EQ(cudaDeviceSynchronize(), expected);
    EXPECT_EQ(cudaMemcpy(&scratch, &scratch, sizeof scratch, cudaMemcpyHostToHost), expected);
    // A local variable is not device memory and would be refused with another error on a working
    // device. The device error has to come before the check of the pointer.
    EXPECT_EQ(cudaMemset(&scratch, 0, sizeof scratch), expected);
    EXPECT_EQ(launchBlockRanges(dim3(1), dim3(1), nullptr, bodyNeverRuns, nullptr), expected);
    EXPECT_EQ(cudaGetLastError(), expected);
    // Driver calls return their own enum type, so the two are compared by number.
    EXPECT_EQ(int(cuMemAlloc(&driverPointer, 256)), int(expected));
    EXPECT_EQ(int(cuCtxGetCurrent(&context)), int(expected));
}

TEST(DeviceTableErrorForm, FailsEveryDeviceCall) {
    test::useDevices("error");
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
    EXPECT_STREQ(cudaGetErrorString(cudaErrorNoDevice), "no CUDA-capable device is detected");
    expectEveryDeviceCallFailsWith(cudaErrorNoDevice);
}

TEST(DeviceTableBadValue, BehavesAsTheErrorForm) {
    // The first item is valid on its own, but the bad second one must leave no usable device at
    // all.
    test::useDevices("8.6,banana");
    // The warning is captured to keep it out of the test output. Its text is checked by the table
    // test above.
    testing::internal::CaptureStderr();
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
    testing::internal::GetCapturedStderr();
    expectEveryDeviceCallFailsWith(cudaErrorNoDevice);
}

TEST(DeviceTableZeroForm, CountsNoDeviceAndFailsDeviceCalls) {
    test::useDevices("0");
    int count = -1;
    // This is where the value 0 differs from the error form: counting succeeds and gives 0, while
    // the calls that need a device fail in the same way.
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 0);
    expectEveryDeviceCallFailsWith(cudaErrorNoDevice);
}

}  // namespace
}  // namespace qr7cpu
