// A 2D texture on one device: a CUDA array with a texture object over it.
#pragma once

#include "foundation/checks.h"
#include "foundation/gpu.h"

#include <qr7cpu/texture.h>

#include <cstdint>

namespace quillray {

using qr7cpu::cudaArray_t;
using qr7cpu::cudaTextureObject_t;

class Texture {
public:
    Texture(int width, int height, uint32_t bits, uint32_t channels, uint32_t addressMode, int deviceIdx,
            cudaStream_t stream);
    ~Texture();

    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    void setDevice() {
        // clang-format off
        CUDA_CHECK(cudaSetDevice(m_device_idx));
        // clang-format on
    }

    // Builds the array and the texture object from `data`: m_height rows of m_pitch bytes.
    // Throws before taking any device memory when the format is not supported.
    void create(const void* data);
    void destroy();
    // Copies new texels of the stored size into the existing array; the texture object stays.
    void updateInPlace(const void* data);
    // Replaces array and texture object with new ones of another size.
    void recreate(int width, int height, const void* data);

    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t addressMode() const { return m_address_mode; }
    cudaTextureObject_t sampler() const { return m_sampler; }
    bool changed() const { return m_changed; }
    void clearChanged() { m_changed = false; }

private:
    int m_width;
    int m_height;
    uint32_t m_bits;
    uint32_t m_channels;
    int m_pitch = 0;
    uint32_t m_address_mode;
    cudaArray_t m_image = nullptr;
    cudaTextureObject_t m_sampler = 0;
    bool m_changed = true;
    int m_device_idx;
    cudaStream_t m_stream;
};

}  // namespace quillray
