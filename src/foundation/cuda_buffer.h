// Device memory for a counted array of fixed-size elements on one device.
#pragma once

#include "foundation/gpu.h"

#include <cstddef>
#include <cstdint>

namespace quillray {

class CUDABuffer {
public:
    // A negative device ordinal binds the buffer to no device: it never holds memory.
    CUDABuffer(size_t elementSize, int deviceIdx, cudaStream_t stream, size_t count = 0);
    ~CUDABuffer();

    CUDABuffer(const CUDABuffer&) = delete;
    CUDABuffer& operator=(const CUDABuffer&) = delete;
    CUDABuffer(CUDABuffer&& other) noexcept;
    CUDABuffer& operator=(CUDABuffer&& other) noexcept;

    void setDevice();
    // Frees the current allocation and allocates exactly `count` elements on the current device.
    void alloc(size_t count);
    void free();
    // Asynchronous on the owner's stream: `data` must stay valid until the stream has passed the
    // copy. Grows the allocation only when `count` exceeds the number of elements in use.
    bool upload(const void* data, size_t count);
    // Synchronous; the caller first waits for the owner's stream.
    void download(void* data);

    size_t elementSize() const { return m_elsize; }
    size_t count() const { return m_count; }
    size_t allocCount() const { return m_allocCount; }
    size_t sizeInBytes() const { return m_count * m_elsize; }
    CUdeviceptr devicePtr() const { return m_ptr; }
    int deviceIdx() const { return m_device_idx; }
    cudaStream_t stream() const { return m_stream; }

private:
    // Destructors must not throw: a failed release is reported on standard error.
    void releaseQuietly() noexcept;

    size_t m_elsize;
    size_t m_count = 0;
    size_t m_allocCount = 0;
    CUdeviceptr m_ptr = 0;
    int m_device_idx;
    cudaStream_t m_stream;
};

}  // namespace quillray
