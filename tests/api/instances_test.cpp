// Instance ids, lookups and release through the exported interface.
#include "address_sanitizer.h"
#include "api_helpers.h"

#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using qr7test::capturedStdout;
using qr7test::createTracer;

// Checks the life of tracer instances from creation to release: the ids handed out, what the
// queries answer for known and unknown ids, and whether destruction gives back the memory. Tests
// that depend on the device list set QUILLRAY_CPU_DEVICES before they create a tracer or ask for
// devices. The byte counters take no instance id, so comparing them with zero needs every earlier
// tracer in the process to be destroyed.
size_t totalLiveDeviceBytes() {
    size_t total = 0;
    for (int device = 0; device < qr7cpu::deviceCount(); ++device)
        total += qr7cpu::liveDeviceBytes(device);
    return total;
}

// The second field of statm is the resident set in pages, hence the page size factor. If the file
// cannot be read, the result is 0.
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The exact ids 1, 3 and 4 hold only if the process created no tracer before this test.
TEST(InstancesTest, IdsStartAtOneAndFailedCreationsConsumeTheirs) {
    setenv("QUILLRAY_CPU_DEVICES", "2", 1);
    capturedStdout([] {
        EXPECT_EQ(1u, createTracer());
        std::string error;
        // Two devices are configured, so ordinal 5 does not exist and creation must fail.
        EXPECT_EQ(0u, createTracer({5}, &error));
        EXPECT_NE("", error);
        EXPECT_EQ(3u, createTracer());
    });
    EXPECT_EQ(1u, ApiDestroyPathTracer(1, nullptr));
    EXPECT_EQ(0u, ApiDestroyPathTracer(2, nullptr)) << "the failed creation registered nothing";
    EXPECT_EQ(1u, ApiDestroyPathTracer(3, nullptr));
    EXPECT_EQ(4u, createTracer()) << "ids are never reused";
}

TEST(InstancesTest, DestroyTwiceReturnsOneThenZeroAndClearsTheErrorText) {
    const uint32_t id = createTracer();
    ASSERT_NE(0u, id);
    char error[64] = "stale";
    EXPECT_EQ(1u, ApiDestroyPathTracer(id, error));
    EXPECT_STREQ("", error);
    // Refilled so that the second call, which finds no instance, has to clear the text itself.
    std::snprintf(error, sizeof error, "stale");
    EXPECT_EQ(0u, ApiDestroyPathTracer(id, error));
    EXPECT_STREQ("", error);
}

TEST(InstancesTest, OrdinalQueriesForKnownAndUnknownInstances) {
    setenv("QUILLRAY_CPU_DEVICES", "3", 1);
    // The order matters: index 0 of the instance is ordinal 2 and index 1 is ordinal 0.
    const uint32_t id = createTracer({2, 0});
    ASSERT_NE(0u, id);
    EXPECT_EQ(2u, ApiCudaOrdinal(id, 0));
    EXPECT_EQ(0u, ApiCudaOrdinal(id, 1));
    EXPECT_EQ(0xFFFFFFFFu, ApiCudaOrdinal(id, 2)) << "beyond the instance's devices";
    EXPECT_EQ(2u, ApiOutputCudaOrdinal(id));
    // For an unknown instance this query answers 0, the same as for a real device 0, while the
    // output query answers 0xFFFFFFFF.
    EXPECT_EQ(0u, ApiCudaOrdinal(id + 1, 0));
    EXPECT_EQ(0xFFFFFFFFu, ApiOutputCudaOrdinal(id + 1));
    EXPECT_EQ(0u, ApiCudaOrdinal(0, 0));
    EXPECT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
}

TEST(InstancesTest, ArchitectureOfEachDeviceAndBeyondTheCount) {
    setenv("QUILLRAY_CPU_DEVICES", "8.6,3.5,7.5", 1);
    ASSERT_EQ(3, ApiGetDeviceCount());
    EXPECT_EQ(860u, ApiGpuArchitecture(0));
    EXPECT_EQ(350u, ApiGpuArchitecture(1));
    EXPECT_EQ(750u, ApiGpuArchitecture(2));
    EXPECT_EQ(0u, ApiGpuArchitecture(3));
    // Converted to a signed int this index would be -1, below any device count.
    EXPECT_EQ(0u, ApiGpuArchitecture(0xFFFFFFFFu));
}

TEST(InstancesTest, ArchitectureIsZeroWithoutDevices) {
    setenv("QUILLRAY_CPU_DEVICES", "0", 1);
    EXPECT_EQ(0, ApiGetDeviceCount());
    EXPECT_EQ(0u, ApiGpuArchitecture(0));
}

TEST(InstancesTest, DestroyReleasesEveryDeviceByte) {
    setenv("QUILLRAY_CPU_DEVICES", "4", 1);
    const uint32_t id = createTracer();
    ASSERT_NE(0u, id);
    EXPECT_GT(totalLiveDeviceBytes(), 0u);
    for (int device = 0; device < 4; ++device)
        EXPECT_GT(qr7cpu::liveDeviceBytes(device), 0u) << "device " << device;
    ASSERT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
    for (int device = 0; device < 4; ++device)
        EXPECT_EQ(0u, qr7cpu::liveDeviceBytes(device)) << "device " << device;
}

TEST(InstancesTest, ThousandCreateDestroyCyclesLeakNothing) {
    setenv("QUILLRAY_CPU_DEVICES", "4", 1);
    size_t residentAfterWarmUp = 0;
    // A failing ASSERT inside the lambda leaves only the lambda; the checks after it still run.
    capturedStdout([&] {
        for (int cycle = 0; cycle < 1000; ++cycle) {
            const uint32_t id = createTracer();
            ASSERT_NE(0u, id);
            ASSERT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
            ASSERT_EQ(0u, totalLiveDeviceBytes()) << "cycle " << cycle;
            // The first 100 cycles may fill caches and pools. The other 900 share the 4 MiB
            // allowance below, so a steady leak of about 4.7 kB a cycle is noticed.
            if (cycle == 99)
                residentAfterWarmUp = residentBytes();
        }
    });
    EXPECT_EQ(0u, qr7cpu::liveHostBytes());
#ifndef QR7_ADDRESS_SANITIZER  // AddressSanitizer keeps freed memory in quarantine; it checks leaks itself
    EXPECT_LT(residentBytes(), residentAfterWarmUp + (4u << 20)) << "resident memory grows with every cycle";
#endif
}

}  // namespace
