// Messages of the exception type and of the four kinds of checked call, byte for byte.
#include "foundation/checks.h"
#include "foundation/optix_api.h"
#include "render/optix_loader.h"

#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quillray {
namespace {

// Takes a plain function pointer, so the lambdas handed in cannot capture; a test that needs its
// own locals inside the call writes out the try block itself, as the log test does. When nothing
// is thrown it records a failure and returns an empty text, so the caller's comparison still runs.
std::string thrownText(void (*work)()) {
    try {
        work();
    } catch (const sutil::Exception& error) {
        return error.what();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// The table has to be unloaded here, and the next test fills the process-wide
// g_optixFunctionTable. In one shared process the order of the two matters: after loading, this
// test would no longer exercise the fixed table.
TEST(ExceptionTest, NamesResultsFromTheFixedTableBeforeOptixIsLoaded) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "OPTIX_SUCCESS"},
        {7001, "OPTIX_ERROR_INVALID_VALUE"},
        {7801, "OPTIX_ERROR_UNSUPPORTED_ABI_VERSION"},
        {7802, "OPTIX_ERROR_FUNCTION_TABLE_SIZE_MISMATCH"},
        {7803, "OPTIX_ERROR_INVALID_ENTRY_FUNCTION_OPTIONS"},
        {7804, "OPTIX_ERROR_LIBRARY_NOT_FOUND"},
        {7805, "OPTIX_ERROR_ENTRY_SYMBOL_NOT_FOUND"},
        {7806, "OPTIX_ERROR_LIBRARY_UNLOAD_FAILURE"},
        {7052, "Unknown OptixResult code"},
        {7900, "Unknown OptixResult code"},
        {12345, "Unknown OptixResult code"},
    };
    for (const auto& c : cases) {
        const sutil::Exception error(static_cast<OptixResult>(c.code), "message");
        EXPECT_EQ(std::string(c.name) + ": message", error.what()) << c.code;
    }
}

TEST(ExceptionTest, NamesResultsThroughOptixOnceLoaded) {
    ASSERT_EQ(OPTIX_SUCCESS, loadOptixFunctionTable(g_optixFunctionTable));
    EXPECT_STREQ("OPTIX_ERROR_CUDA_NOT_INITIALIZED: x", sutil::Exception(qr7cpu::OPTIX_ERROR_CUDA_NOT_INITIALIZED, "x").what());
    EXPECT_STREQ("OPTIX_ERROR_CUDA_ERROR: x", sutil::Exception(qr7cpu::OPTIX_ERROR_CUDA_ERROR, "x").what());
}

TEST(ExceptionTest, MessageOnlyConstructorKeepsTheTextUnchanged) {
    EXPECT_STREQ("Readback mode not supported.", sutil::Exception("Readback mode not supported.").what());
}

TEST(CheckedCallTest, CudaCallQuotesTheCallTheErrorAndTheLocation) {
    // The macro writes its own line number into the message, so the expected number is derived
    // from the line directly above the call. Inserting anything between the two statements breaks
    // the comparison.
    const int line = __LINE__ + 1;
    const std::string text = thrownText([] { CUDA_CHECK(cudaSetDevice(99)); });
    EXPECT_EQ(std::string("CUDA call (cudaSetDevice(99) ) failed with error: '") +
                  cudaGetErrorString(qr7cpu::cudaErrorInvalidDevice) + "' (tests/foundation/checks_test.cpp:" +
                  std::to_string(line) + ")\n",
              text);
}

// cuMemAlloc returns the driver's result type, hence the cast, and since the macro quotes its
// argument as source text the cast shows up in the message. The comparison stops at the opening
// quote of the error text, leaving the error and the location open.
TEST(CheckedCallTest, DriverCallQuotesItsConversion) {
    const std::string text = thrownText([] { CUDA_CHECK((cudaError)cuMemAlloc(nullptr, 0)); });
    EXPECT_EQ(0u, text.find("CUDA call ((cudaError)cuMemAlloc(nullptr, 0) ) failed with error: '")) << text;
}

// Turns a number into a result, so that the macro can be driven with a chosen code without a
// context or a device.
OptixResult fakeOptixCall(int result) { return static_cast<OptixResult>(result); }

TEST(CheckedCallTest, OptixCallHasTheResultNameAndTheUnmatchedParenthesis) {
    const int line = __LINE__ + 1;
    const std::string text = thrownText([] { OPTIX_CHECK(fakeOptixCall(7001)); });
    EXPECT_EQ("OPTIX_ERROR_INVALID_VALUE: Optix call 'fakeOptixCall(7001)' failed: tests/foundation/checks_test.cpp:" +
                  std::to_string(line) + ")\n",
              text);
}

// Releasing a null pointer succeeds in CUDA, which gives a passing call that needs no allocation
// first.
TEST(CheckedCallTest, SuccessfulCallsDoNotThrow) {
    EXPECT_NO_THROW(CUDA_CHECK(cudaFree(nullptr)));
    EXPECT_NO_THROW(OPTIX_CHECK(fakeOptixCall(0)));
}

// A compile call that writes `written` characters of log and reports `reported` bytes.
struct LogScenario {
    // Characters without the terminating zero, whereas the reported size counts it: a complete log
    // of 10 characters reports 11.
    size_t written;
    size_t reported;
    bool truncated;
};
// Handed over through a global because the arguments of fakeCompile are part of the quoted call
// text and have to stay the same in each case.
LogScenario g_scenario;

OptixResult fakeCompile(char* log, size_t* sizeofLog) {
    EXPECT_EQ(8192u, *sizeofLog) << "the size is reset before every call";
    std::memset(log, 'a', g_scenario.written);
    // With 8192 characters the buffer is full and no terminator fits, so the macro has to limit by
    // itself how much of the log it reads.
    if (g_scenario.written < 8192)
        log[g_scenario.written] = '\0';
    *sizeofLog = g_scenario.reported;
    // A failing result is needed for the log to reach an exception at all.
    return qr7cpu::OPTIX_ERROR_INVALID_PTX;
}

// The reported size decides, not the text found in the buffer: 8191 characters with 8193 reported
// are marked, while a completely filled buffer with 8192 reported is not.
TEST(CheckedCallTest, OptixCallWithLogMarksTruncationAboveTheBufferSize) {
    const LogScenario cases[] = {
        {0, 1, false},       {10, 11, false},       {8191, 8192, false},
        {8191, 8193, true},  {8192, 8192, false},   {8192, 20000, true},
    };
    for (const LogScenario& c : cases) {
        g_scenario = c;
        // The macro receives nothing but the call, so it finds the buffer and its size through the
        // local names log and sizeof_log; renaming either one breaks it.
        char log[8192];
        size_t sizeof_log = 17;  // stale value from an earlier call
        // Both live outside the try block because the comparison follows the handler. If nothing
        // is thrown, the text stays empty and the comparison fails.
        int line = 0;
        std::string text;
        try {
            line = __LINE__ + 1;
            OPTIX_CHECK_LOG(fakeCompile(log, &sizeof_log));
        } catch (const sutil::Exception& error) {
            text = error.what();
        }
        const std::string expected = std::string(sutil::Exception::resultName(qr7cpu::OPTIX_ERROR_INVALID_PTX)) +
                                     ": Optix call 'fakeCompile(log, &sizeof_log)' failed: "
                                     "tests/foundation/checks_test.cpp:" +
                                     std::to_string(line) + ")\nLog:\n" + std::string(c.written, 'a') +
                                     (c.truncated ? "<TRUNCATED>" : "") + "\n";
        EXPECT_EQ(expected, text) << "written " << c.written << ", reported " << c.reported;
    }
}

TEST(CheckedCallTest, SynchronizeCheckReportsAPendingDeviceError) {
    // Plants the error on device 0 directly, so no faulty kernel has to run before the
    // synchronizing check can find one.
    qr7cpu::recordPendingError(0, qr7cpu::cudaErrorIllegalAddress);
    const int line = __LINE__ + 1;
    const std::string text = thrownText([] { CUDA_SYNC_CHECK(); });
    EXPECT_EQ(std::string("CUDA error on synchronize with error '") +
                  cudaGetErrorString(qr7cpu::cudaErrorIllegalAddress) + "' (tests/foundation/checks_test.cpp:" +
                  std::to_string(line) + ")\n",
              text);
    EXPECT_NO_THROW(CUDA_SYNC_CHECK()) << "the error is reported once";
}

}  // namespace
}  // namespace quillray
