/*
 * Keeps the last error of each thread and translates error codes into names and texts. report
 * stores failures in the thread's slot. cudaGetLastError and cudaPeekAtLastError combine that slot
 * with the pending fault of the thread's current device, which other threads using the same device
 * can also observe or clear. The get form clears both sources, the peek form neither.
 */
#include "errors.h"

#include "device_table.h"

namespace qr7cpu {
namespace {

thread_local cudaError_t lastError = cudaSuccess;

// The code is an int to match errorString and errorName, which accept values that have no entry in
// the table.
struct ErrorText {
    int code;
    const char* name;
    const char* text;
};

// Codes shared by the runtime and the driver API (the driver's results are checked as cudaError).
constexpr ErrorText errorTexts[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorInsufficientDriver, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorDeviceUninitialized, "cudaErrorDeviceUninitialized", "invalid device context"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
    {cudaErrorSetOnActiveProcess, "cudaErrorSetOnActiveProcess",
     "cannot set while device is active in this process"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
};

// Null means the code has no entry; both callers replace it with a fixed fallback string.
const ErrorText* findErrorText(int code) {
    for (const ErrorText& entry : errorTexts)
        if (entry.code == code) return &entry;
    return nullptr;
}

}  // namespace

cudaError_t report(cudaError_t result) {
    if (result != cudaSuccess) lastError = result;
    return result;
}

cudaError_t takeLastError() {
    // Reading and clearing in two steps needs no atomic, because lastError is visible to this
    // thread only.
    const cudaError_t error = lastError;
    lastError = cudaSuccess;
    return error;
}

cudaError_t peekLastError() { return lastError; }

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* errorString(int code) {
    const ErrorText* entry = findErrorText(code);
    return entry ? entry->text : "unrecognized error code";
}

const char* errorName(int code) {
    const ErrorText* entry = findErrorText(code);
    return entry ? entry->name : "cudaErrorUnrecognized";
}

// An asynchronous fault of earlier work on the current device surfaces here as it would from a
// GPU; observing it consumes it.
cudaError_t cudaGetLastError() {
    // Uses find rather than activeDevice, since the table may hold no device; the null result then
    // counts as no pending fault.
    Device* device = DeviceTable::instance().find(activeOrdinal());
    const cudaError_t pending = device ? device->takePendingError() : cudaSuccess;
    const cudaError_t last = takeLastError();
    // The thread's own error takes precedence. Both were cleared above, so if nothing new fails,
    // the next call returns cudaSuccess.
    return last != cudaSuccess ? last : pending;
}

cudaError_t cudaPeekAtLastError() {
    Device* device = DeviceTable::instance().find(activeOrdinal());
    const cudaError_t last = peekLastError();
    // Same precedence as cudaGetLastError, but nothing is cleared, so a following cudaGetLastError
    // on this thread still sees the error.
    if (last != cudaSuccess || device == nullptr) return last;
    return device->peekPendingError();
}

const char* cudaGetErrorString(cudaError_t error) { return errorString(error); }
const char* cudaGetErrorName(cudaError_t error) { return errorName(error); }

}  // namespace qr7cpu
