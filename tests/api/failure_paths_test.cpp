// Every way instance creation can fail, each with its console lines and error text, and with
// nothing left allocated afterwards.
#include "api_helpers.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace {

// Creation gives this one text for every failed start, whether there are no devices, CUDA failed
// or the OptiX library could not be loaded.
constexpr const char* kNotInitialized =
    "Unknown OptixResult code: Compatible device(s) not found / OptiX not initialized.";

// The cast lets the tables hold error codes as plain integers, and asking the runtime for the text
// keeps its wording out of the expectations.
std::string errorString(int code) { return qr7cpu::cudaGetErrorString(static_cast<qr7cpu::cudaError_t>(code)); }

// The caller passes in the count it got from the interface. A failed start reports -1, for which
// the loop does not run and the listing is empty.
std::string deviceListing(int count) {
    std::string listing;
    for (int i = 0; i < count; ++i) {
        qr7cpu::cudaDeviceProp properties{};
        qr7cpu::cudaGetDeviceProperties(&properties, i);
        listing += "\t[" + std::to_string(i) + "]: " + properties.name + "\n";
    }
    return listing;
}

// Asks the runtime, not the library, so it also sees memory the library has lost track of.
void expectNothingAllocated() {
    for (int device = 0; device < qr7cpu::deviceCount(); ++device)
        EXPECT_EQ(0u, qr7cpu::liveDeviceBytes(device)) << "device " << device;
}

TEST(InitializationFailureTest, NoDeviceLoadsNothingAndFailsCreation) {
    setenv("QUILLRAY_CPU_DEVICES", "0", 1);
    std::string error;
    const std::string console = qr7test::capturedStdout([&] {
        // Having no device is not a failure of CUDA: the count is 0 and nothing is printed,
        // whereas a real error gives -1.
        EXPECT_EQ(0, ApiGetDeviceCount());
        EXPECT_EQ(0u, qr7test::createTracer({}, &error));
    });
    EXPECT_EQ("", console);
    EXPECT_EQ(kNotInitialized, error);
}

TEST(InitializationFailureTest, CudaFailureIsPrintedOnceAndStays) {
    setenv("QUILLRAY_CPU_DEVICES", "error", 1);
    int count = 0;
    // Asks the runtime directly for the code it fails with, so the expected message can be built
    // from it. The call stays outside the capture, which should hold only what the library prints.
    const int code = qr7cpu::cudaGetDeviceCount(&count);
    ASSERT_NE(0, code);
    std::string error;
    const std::string console = qr7test::capturedStdout([&] {
        EXPECT_EQ(-1, ApiGetDeviceCount());
        EXPECT_EQ(-1, ApiGetDeviceCount());
        EXPECT_EQ(0u, qr7test::createTracer({}, &error));
    });
    // Three calls reach the failed start, yet the message appears once.
    EXPECT_EQ("CUDA initialization failed:\n" + errorString(code) + "\n", console);
    EXPECT_EQ(kNotInitialized, error);
}

struct OptixLoadCase {
    const char* name;
    const char* library;  // QUILLRAY_OPTIX_LIBRARY
};

// Test listings show the case name, not the bytes of the case.
void PrintTo(const OptixLoadCase& c, std::ostream* out) { *out << c.name; }


class OptixLoadFailureTest : public testing::TestWithParam<OptixLoadCase> {};

// Unlike a CUDA failure, this one prints nothing; only the count of -1 and the error text show it.
// The count is asked for again after the creation to show that the failed attempt did not change
// the state.
TEST_P(OptixLoadFailureTest, FailsSilentlyAndStaysFailed) {
    setenv("QUILLRAY_OPTIX_LIBRARY", GetParam().library, 1);
    std::string error;
    const std::string console = qr7test::capturedStdout([&] {
        EXPECT_EQ(-1, ApiGetDeviceCount());
        EXPECT_EQ(0u, qr7test::createTracer({}, &error));
        EXPECT_EQ(-1, ApiGetDeviceCount());
    });
    EXPECT_EQ("", console);
    EXPECT_EQ(kNotInitialized, error);
}

// The first path cannot be opened at all. The second is a real library that loads but lacks the
// OptiX entry point, which exercises the step after loading.
INSTANTIATE_TEST_SUITE_P(Table, OptixLoadFailureTest,
                         testing::Values(OptixLoadCase{"LibraryMissing", "/nonexistent/libqr7optix.so"},
                                         OptixLoadCase{"EntryPointMissing", QR7_CUDA_LIBRARY_FILE}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fault entry such as "cudaSetDevice@1=708" names the call, the device and the code it returns.
// A row describes its error text in one of two ways: if `errorPrefix` is set it decides and
// `cudaError` is unused, otherwise the whole text is built from `cudaError`.
struct PreparationCase {
    const char* name;
    const char* devices;
    const char* cudaFaults;
    const char* optixFaults;
    std::string console;  // after the device listing
    int cudaError;        // the error text is OptiX's CUDA error name and this code's string
    const char* errorPrefix = nullptr;  // or, for OptiX failures, the text starts with this
};

// Test listings show the case name, not the bytes of the case.
void PrintTo(const PreparationCase& c, std::ostream* out) { *out << c.name; }


class PreparationFailureTest : public testing::TestWithParam<PreparationCase> {};

TEST_P(PreparationFailureTest, PrintsReportsAndReleases) {
    const PreparationCase& c = GetParam();
    setenv("QUILLRAY_CPU_DEVICES", c.devices, 1);
    // Faults are set only when the row has them, because setenv() must not be given a null value.
    if (c.cudaFaults)
        setenv("QUILLRAY_CPU_FAULTS", c.cudaFaults, 1);
    if (c.optixFaults)
        setenv("QUILLRAY_OPTIX_FAULTS", c.optixFaults, 1);
    std::string error;
    int count = 0;
    const std::string console = qr7test::capturedStdout([&] {
        count = ApiGetDeviceCount();
        EXPECT_EQ(0u, qr7test::createTracer({}, &error));
    });
    EXPECT_EQ(deviceListing(count) + c.console, console);
    if (c.errorPrefix) {
        // find() returning 0 means the text starts with the prefix. What follows is a position in
        // the source file, which would change with every edit, so only the closing ")\n" is
        // checked after it.
        EXPECT_EQ(0u, error.find(c.errorPrefix)) << error;
        EXPECT_EQ(")\n", error.substr(error.size() - 2));
    } else {
        EXPECT_EQ("OPTIX_ERROR_CUDA_ERROR: " + errorString(c.cudaError), error);
    }
    // In the rows that fail on device 1, device 0 has already been prepared, so its memory has to
    // be given back as well.
    expectNothingAllocated();
}

// The ordinals are printed while the devices are being prepared, so the console shows how far the
// work got: "[0" without a closing bracket means device 0 was finished and device 1 failed, and
// "[" alone means device 0 failed. SetDeviceOtherError and the two OptiX rows add no line of their
// own, so their output ends in the middle of the list.
INSTANTIATE_TEST_SUITE_P(
    Table, PreparationFailureTest,
    testing::Values(
        PreparationCase{"SetDeviceExclusive", "2", "cudaSetDevice@1=708", nullptr,
                        "\tSelected devices: [0\nCUDA is already exclusively running on device 1\n", 708},
        PreparationCase{"SetDeviceInvalid", "2", "cudaSetDevice@1=101", nullptr,
                        "\tSelected devices: [0\nCUDA device 1 is not valid.\n", 101},
        PreparationCase{"SetDeviceOtherError", "2", "cudaSetDevice@0=3", nullptr, "\tSelected devices: [", 3},
        PreparationCase{"TestOperation", "1", "cudaFree@0=719", nullptr,
                        "\tSelected devices: [\nCUDA test operation failed on device 0\n", 719},
        PreparationCase{"StreamCreation", "2", "cudaStreamCreate@1=2", nullptr,
                        "\tSelected devices: [0\nCUDA stream construction failed on device 1\n", 2},
        PreparationCase{"ParamsAllocation", "1", "cudaMalloc@0#1=2", nullptr,
                        "\tSelected devices: [\nCUDA memory allocation failed on device 0\n", 2},
        PreparationCase{"ContextCreation", "2", nullptr, "optixDeviceContextCreate@1=7001", "\tSelected devices: [0", 0,
                        "OPTIX_ERROR_INVALID_VALUE: Optix call 'optixDeviceContextCreate(cuCtx, &options, &context)' "
                        "failed: src/render/path_tracer.cpp:"},
        PreparationCase{"CacheEnabling", "1", nullptr, "optixDeviceContextSetCacheEnabled@0=7900",
                        "\tSelected devices: [", 0,
                        "OPTIX_ERROR_CUDA_ERROR: Optix call 'optixDeviceContextSetCacheEnabled(context, 1)' failed: "
                        "src/render/path_tracer.cpp:"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
