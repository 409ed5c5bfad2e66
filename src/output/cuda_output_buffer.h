// A host-visible image: page-locked host memory mapped into the primary device's address space.
// Kernels write through the device alias; the host reads the same memory in place.
#pragma once

#include "foundation/checks.h"
#include "foundation/gpu.h"

#include <cstdint>
#include <iostream>

namespace quillray {

template <class PIXEL_FORMAT>
class CUDAOutputBuffer {
public:
    CUDAOutputBuffer(int deviceIdx, cudaStream_t stream) : m_stream(stream), m_device_idx(deviceIdx) {}

    // A device that cannot be selected does not keep the pixels: their address names the memory.
    ~CUDAOutputBuffer() {
        reportingFailure([&] { setDevice(); });
        // clang-format off
        reportingFailure([&] { CUDA_CHECK(cudaFreeHost(reinterpret_cast<void*>(m_host_zcopy_pixels))); });
        // clang-format on
    }

    CUDAOutputBuffer(const CUDAOutputBuffer&) = delete;
    CUDAOutputBuffer& operator=(const CUDAOutputBuffer&) = delete;

    void setDevice() {
        // clang-format off
        CUDA_CHECK(cudaSetDevice(m_device_idx));
        // clang-format on
    }

    // The new contents are undefined until written. Resizing to the current size does nothing;
    // sizes of 2^31 pixels and more are refused.
    void resize(int width, int height) {
        if (width == m_width && height == m_height)
            return;
        if (width < 0 || height < 0 || int64_t(width) * height > INT32_MAX)
            throw sutil::Exception("Image size not supported.");
        m_width = width;
        m_height = height;
        try {
            setDevice();
            // clang-format off
            CUDA_CHECK(cudaFreeHost(reinterpret_cast<void*>(m_host_zcopy_pixels)));
            m_host_zcopy_pixels = nullptr;
            m_device_pixels = nullptr;
            CUDA_CHECK(cudaHostAlloc( reinterpret_cast<void**>(&m_host_zcopy_pixels), m_width * m_height * sizeof(PIXEL_FORMAT), cudaHostAllocPortable | cudaHostAllocMapped ));
            CUDA_CHECK(cudaHostGetDevicePointer( reinterpret_cast<void**>(&m_device_pixels), reinterpret_cast<void*>(m_host_zcopy_pixels), 0 ));
            // clang-format on
        } catch (...) {
            // A size without pixels must not outlive the failure.
            m_width = m_height = 0;
            throw;
        }
    }

    // Waits until every write issued on the buffer's stream is visible through the host pointer.
    void unmap() {
        setDevice();
        // clang-format off
        CUDA_CHECK(cudaStreamSynchronize(m_stream));
        // clang-format on
    }

    PIXEL_FORMAT* getHostPointer() const { return m_host_zcopy_pixels; }
    PIXEL_FORMAT* devicePixels() const { return m_device_pixels; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    cudaStream_t stream() const { return m_stream; }

private:
    template <class Step>
    static void reportingFailure(Step&& step) noexcept {
        try {
            step();
        } catch (const std::exception& error) {
            std::cerr << "CUDAOutputBuffer destructor caught exception: " << error.what() << std::endl;
        }
    }

    int m_width = 0;
    int m_height = 0;
    PIXEL_FORMAT* m_device_pixels = nullptr;
    PIXEL_FORMAT* m_host_zcopy_pixels = nullptr;
    cudaStream_t m_stream;
    int m_device_idx;
};

}  // namespace quillray
