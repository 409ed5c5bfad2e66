/*
 * Tracks which stream handles are live and implements the stream and device synchronization calls
 * on top of that set. A handle is a heap object holding a device ordinal, and it is dereferenced
 * only after it has been found in the set under the lock. Calls that take a stream first resolve
 * it to a device through beginStreamCall, then act on the registry or on that device's pending
 * error.
 */
#include "streams.h"

#include "call_entry.h"
#include "errors.h"

#include <mutex>

namespace qr7cpu {

StreamRegistry& StreamRegistry::instance() {
    static StreamRegistry* registry = new StreamRegistry();
    return *registry;
}

cudaStream_t StreamRegistry::create(int device) {
    cudaStream_t stream = new CUstream_st{device};
    std::unique_lock lock(m_mutex);
    m_live.insert(stream);
    return stream;
}

bool StreamRegistry::destroy(cudaStream_t stream) {
    {
        // Erasing under the exclusive lock lets one of several concurrent destroys win. Only the
        // winner reaches the delete below, so a handle is freed once.
        std::unique_lock lock(m_mutex);
        if (m_live.erase(stream) == 0) return false;
    }
    delete stream;
    return true;
}

int StreamRegistry::deviceOf(cudaStream_t stream) const {
    // The shared lock covers the read of the device as well as the lookup. Destroy needs the
    // exclusive lock to erase before it deletes, so the object cannot vanish in between.
    std::shared_lock lock(m_mutex);
    return m_live.count(stream) != 0 ? stream->device : -1;
}

cudaError_t beginStreamCall(const char* call, cudaStream_t stream, int* device) {
    if (const cudaError_t error = requireDevices()) return error;
    *device = stream == nullptr ? activeOrdinal() : StreamRegistry::instance().deviceOf(stream);
    // An unknown handle stops here, before its -1 could be passed on as a device ordinal.
    if (*device < 0) return cudaErrorInvalidResourceHandle;
    return cudaFault(call, *device);
}

namespace {

cudaError_t createStream(cudaStream_t* stream) {
    if (const cudaError_t error = beginCall("cudaStreamCreate")) return error;
    if (stream == nullptr) return cudaErrorInvalidValue;
    *stream = StreamRegistry::instance().create(activeOrdinal());
    return cudaSuccess;
}

cudaError_t destroyStream(cudaStream_t stream) {
    int device = 0;
    if (const cudaError_t error = beginStreamCall("cudaStreamDestroy", stream, &device)) return error;
    // The null stream cannot be destroyed; a concurrent destroy of the same handle may win.
    const bool destroyed = stream != nullptr && StreamRegistry::instance().destroy(stream);
    return destroyed ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

// Work completed when it was enqueued; what is left to report is an asynchronous fault.
cudaError_t synchronizeStream(cudaStream_t stream) {
    int device = 0;
    if (const cudaError_t error = beginStreamCall("cudaStreamSynchronize", stream, &device)) return error;
    // The pending error belongs to the device, not the stream, so synchronizing one stream can
    // return a fault raised through another on the same device.
    return DeviceTable::instance().find(device)->takePendingError();
}

cudaError_t synchronizeDevice() {
    if (const cudaError_t error = beginCall("cudaDeviceSynchronize")) return error;
    return activeDevice().takePendingError();
}

}  // namespace

cudaError_t cudaStreamCreate(cudaStream_t* stream) { return report(createStream(stream)); }
cudaError_t cudaStreamDestroy(cudaStream_t stream) { return report(destroyStream(stream)); }
cudaError_t cudaStreamSynchronize(cudaStream_t stream) { return report(synchronizeStream(stream)); }
cudaError_t cudaDeviceSynchronize() { return report(synchronizeDevice()); }

}  // namespace qr7cpu
