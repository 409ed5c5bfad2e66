// Streams. Work runs when it is enqueued, so a stream is only a handle naming its device.
#pragma once

#include <qr7cpu/cuda.h>

#include <shared_mutex>
#include <unordered_set>

namespace qr7cpu {

struct CUstream_st {
    int device;
};

class StreamRegistry {
public:
    // The process-wide registry, never destroyed.
    static StreamRegistry& instance();

    cudaStream_t create(int device);
    bool destroy(cudaStream_t stream);
    // The stream's device, or -1 when the handle names no live stream.
    int deviceOf(cudaStream_t stream) const;

private:
    mutable std::shared_mutex m_mutex;
    std::unordered_set<cudaStream_t> m_live;
};

// The checks of a call that takes a stream: the device table, the stream handle (the null stream
// is the current device's; an unknown handle is cudaErrorInvalidResourceHandle), then the fault
// injected for `call` on the stream's device. On success `device` is that device's ordinal.
cudaError_t beginStreamCall(const char* call, cudaStream_t stream, int* device);

}  // namespace qr7cpu
