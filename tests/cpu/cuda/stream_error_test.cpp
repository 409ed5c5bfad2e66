// Streams, the per-thread last error, asynchronous (pending) errors and error texts.
#include "environment.h"

#include <qr7cpu/cuda.h>
#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace qr7cpu {
namespace {

// Checks streams, the last error, errors held back on a device and the error texts. Each runtime
// test starts with test::useDevices, whose string sets how many devices there are. A failing call
// leaves its code as the calling thread's last error until cudaGetLastError takes it.
// recordPendingError instead keeps a code with a device, and a later synchronize or last-error
// call for that device reports it. The order of calls matters, because taking an error in one
// check changes what the next one sees.
TEST(Streams, AreCreatedAndDestroyedOnce) {
    test::useDevices("1");
    cudaStream_t first = nullptr, second = nullptr;
    ASSERT_EQ(cudaStreamCreate(&first), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&second), cudaSuccess);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(cudaStreamSynchronize(first), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(first), cudaSuccess);
    // The variable still holds the old handle value, so this call and the next one pass a handle
    // whose stream is gone.
    EXPECT_EQ(cudaStreamDestroy(first), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamSynchronize(first), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamSynchronize(second), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(second), cudaSuccess);
}

// Null names the default stream for a synchronize, but that stream cannot be destroyed. For
// cudaStreamCreate null is a missing output pointer, hence a different error code.
TEST(Streams, NullStreamIsTheDefaultStream) {
    test::useDevices("1");
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);
}

TEST(LastError, IsSetByFailuresKeptBySuccessesAndClearedByGet) {
    test::useDevices("1");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(5), cudaErrorInvalidDevice);
    // Freeing null succeeds, so it serves as the successful call that must leave the earlier error
    // in place.
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice) << "peeking does not clear";
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(LastError, LaterFailureReplacesEarlierOne) {
    test::useDevices("1");
    EXPECT_EQ(cudaSetDevice(5), cudaErrorInvalidDevice);
    int local = 0;
    // The address of a local variable never came from cudaMalloc. Its refusal has another code
    // than the failure above, so the last check can tell replaced from kept.
    EXPECT_EQ(cudaFree(&local), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(LastError, BelongsToTheCallingThread) {
    test::useDevices("1");
    EXPECT_EQ(cudaSetDevice(5), cudaErrorInvalidDevice);
    // Starts at a value that is not the expected one, so the check fails if the thread stores
    // nothing. The join makes the store visible here.
    cudaError_t seenByOtherThread = cudaErrorUnknown;
    std::thread([&] { seenByOtherThread = cudaGetLastError(); }).join();
    EXPECT_EQ(seenByOtherThread, cudaSuccess);
    // The other thread's cudaGetLastError must not have cleared this thread's error.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST(PendingError, FirstOneIsReportedOnceBySynchronize) {
    test::useDevices("1");
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    recordPendingError(0, cudaErrorIllegalAddress);
    recordPendingError(0, cudaErrorLaunchFailure);
    // Peeking shows the pending error without consuming it: the synchronize below still gets the
    // illegal address. The launch failure recorded second is dropped, so the next synchronize
    // succeeds.
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << "observing the fault consumed it";
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << "the failing synchronize set the last error";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaStreamDestroy(stream);
}

TEST(PendingError, DeviceSynchronizeAndGetLastErrorReportTheCurrentDevices) {
    test::useDevices("2");
    recordPendingError(1, cudaErrorIllegalAddress);
    // Device 0 is current while the error waits on device 1, so neither this call nor the next may
    // see it.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "device 0 is current";
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // Here cudaGetLastError itself consumes the pending error, which is why the synchronize after
    // it succeeds.
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    recordPendingError(1, cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
}

TEST(PendingError, StreamSynchronizeReportsTheStreamsDevice) {
    test::useDevices("2");
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    // Makes the current device differ from the stream's. The null stream then follows device 0 and
    // finds nothing, while the created stream still reports for device 1.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    recordPendingError(1, cudaErrorIllegalAddress);
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorIllegalAddress);
    cudaStreamDestroy(stream);
}

TEST(PendingError, RecordedFromWorkerThreadsFirstWins) {
    test::useDevices("1");
    std::thread first([] { recordPendingError(0, cudaErrorIllegalAddress); });
    // Joining before the second thread starts fixes the order; without it either error could be
    // the first.
    first.join();
    std::thread second([] { recordPendingError(0, cudaErrorLaunchFailure); });
    second.join();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
}

struct ErrorText {
    cudaError_t code;
    const char* name;
    const char* text;
};

TEST(ErrorText, ReadsLikeCudas) {
    const ErrorText texts[] = {
        {cudaSuccess, "cudaSuccess", "no error"},
        {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
        {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
        {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
        {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
        {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
        {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
        {cudaErrorSetOnActiveProcess, "cudaErrorSetOnActiveProcess",
         "cannot set while device is active in this process"},
        {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
    };
    for (const ErrorText& expected : texts) {
        // Compares the characters, not the pointers.
        EXPECT_STREQ(cudaGetErrorName(expected.code), expected.name);
        EXPECT_STREQ(cudaGetErrorString(expected.code), expected.text);
    }
}

TEST(ErrorText, EveryCodeHasItsOwnNameAndText) {
    const cudaError_t codes[] = {
        cudaSuccess,
        cudaErrorInvalidValue,
        cudaErrorMemoryAllocation,
        cudaErrorInitializationError,
        cudaErrorInvalidConfiguration,
        cudaErrorInvalidMemcpyDirection,
        cudaErrorInsufficientDriver,
        cudaErrorNoDevice,
        cudaErrorInvalidDevice,
        cudaErrorDeviceUninitialized,
        cudaErrorInvalidResourceHandle,
        cudaErrorIllegalAddress,
        cudaErrorSetOnActiveProcess,
        cudaErrorLaunchFailure,
        cudaErrorNotSupported,
        cudaErrorUnknown,
    };
    // Sets drop duplicates, so their sizes reach the 16 listed codes only if no two share a name
    // or a text.
    std::set<std::string> names, strings;
    for (const cudaError_t code : codes) {
        names.insert(cudaGetErrorName(code));
        strings.insert(cudaGetErrorString(code));
    }
    EXPECT_EQ(names.size(), std::size(codes));
    EXPECT_EQ(strings.size(), std::size(codes));
    // A single code that fell back to this text would still be unique in the set, so the sizes
    // alone would not reveal it.
    EXPECT_EQ(strings.count("unrecognized error code"), 0u);
    EXPECT_STREQ(cudaGetErrorString(cudaError_t(12345)), "unrecognized error code");
}

}  // namespace
}  // namespace qr7cpu
