/*
 * Owns one block of device memory and keeps its pointer, its counts and the calling thread's
 * current CUDA device in step. Allocation, release and both copies select the buffer's device
 * first, so callers may switch devices between calls, but each call leaves this device current.
 * upload() queues its copy on a stream the buffer uses but never destroys, while download() uses
 * no stream. Failures leave as exceptions, except in the destructor and move assignment.
 */
#include "foundation/cuda_buffer.h"

#include "foundation/checks.h"

#include <exception>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>

namespace quillray {

CUDABuffer::CUDABuffer(size_t elementSize, int deviceIdx, cudaStream_t stream, size_t count)
    : m_elsize(elementSize), m_device_idx(deviceIdx), m_stream(stream) {
    alloc(count);
}

CUDABuffer::~CUDABuffer() { releaseQuietly(); }

void CUDABuffer::releaseQuietly() noexcept {
    try {
        free();
    } catch (const std::exception& error) {
        std::cerr << "CUDABuffer release failed: " << error.what() << std::flush;
    }
}

// The source keeps its element size, device and stream but loses its pointer, so its destructor
// frees nothing and it can be allocated again.
CUDABuffer::CUDABuffer(CUDABuffer&& other) noexcept
    : m_elsize(other.m_elsize), m_count(std::exchange(other.m_count, 0)),
      m_allocCount(std::exchange(other.m_allocCount, 0)), m_ptr(std::exchange(other.m_ptr, 0)),
      m_device_idx(other.m_device_idx), m_stream(other.m_stream) {}

CUDABuffer& CUDABuffer::operator=(CUDABuffer&& other) noexcept {
    if (this == &other)
        return *this;
    // The release must precede the assignments below, because free() uses the old pointer and
    // device.
    releaseQuietly();
    m_elsize = other.m_elsize;
    m_count = std::exchange(other.m_count, 0);
    m_allocCount = std::exchange(other.m_allocCount, 0);
    m_ptr = std::exchange(other.m_ptr, 0);
    m_device_idx = other.m_device_idx;
    m_stream = other.m_stream;
    return *this;
}

void CUDABuffer::setDevice() {
    // clang-format off
    CUDA_CHECK(cudaSetDevice(m_device_idx));
    // clang-format on
}

void CUDABuffer::alloc(size_t count) {
    // Besides dropping the old block, free() selects the device; without it cudaMalloc would use
    // whichever device is current.
    free();
    if (count == 0) {
        m_count = m_allocCount = 0;
        return;
    }
    if (m_device_idx < 0)
        throw sutil::Exception("CUDABuffer: cannot allocate on a buffer bound to no device");
    // Dividing avoids the overflow under test: with a 64-bit size_t, 2^61 + 1 elements of 8 bytes
    // would wrap to 8 bytes.
    if (m_elsize != 0 && count > std::numeric_limits<size_t>::max() / m_elsize) {
        std::ostringstream out;
        out << "CUDABuffer: " << count << " elements of " << m_elsize << " bytes exceed the address space";
        throw sutil::Exception(out.str());
    }
    m_count = m_allocCount = count;
    try {
        // clang-format off
        CUDA_CHECK(cudaMalloc(&m_ptr, m_allocCount * m_elsize));
        // clang-format on
    } catch (...) {
        // Nothing was allocated, so nothing is in use.
        m_count = m_allocCount = 0;
        throw;
    }
}

void CUDABuffer::free() {
    if (m_device_idx < 0)
        return;
    // A device that cannot be selected does not keep the memory: the address names its device.
    std::exception_ptr selectFailure;
    try {
        setDevice();
    } catch (...) {
        selectFailure = std::current_exception();
    }
    if (m_ptr) {
        // Zeroed before the release: if cudaFree fails, any later upload of at least one element
        // goes through alloc(), which retries the release.
        m_count = m_allocCount = 0;
        // clang-format off
        CUDA_CHECK(cudaFree(m_ptr));  // a refused release keeps the pointer for another try
        // clang-format on
        m_ptr = 0;
    }
    if (selectFailure)
        std::rethrow_exception(selectFailure);
}

bool CUDABuffer::upload(const void* data, size_t count) {
    // The comparison uses the count in use, not the allocated one. After alloc(100) and an upload
    // of 40, an upload of 60 reallocates.
    if (count > m_count)
        alloc(count);
    else
        m_count = count;
    setDevice();
    // clang-format off
    CUDA_CHECK(cudaMemcpyAsync(m_ptr, data, m_count * m_elsize, cudaMemcpyHostToDevice, m_stream));
    // clang-format on
    return true;
}

// Copies the elements in use, so data needs room for sizeInBytes(), which may be less than was
// allocated.
void CUDABuffer::download(void* data) {
    setDevice();
    // clang-format off
    CUDA_CHECK(cudaMemcpy(data, m_ptr, m_count * m_elsize, cudaMemcpyDeviceToHost));
    // clang-format on
}

}  // namespace quillray
