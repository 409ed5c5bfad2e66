// Helpers of the texture tests: configuration through the environment (read at the first call of
// each test's process), channel descriptors by bits and channels, and a texture over an array.
#pragma once

#include <qr7cpu/cuda.h>
#include <qr7cpu/texture.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace qr7cpu {

inline bool operator==(const float4& a, const float4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

inline std::ostream& operator<<(std::ostream& out, const float4& value) {
    return out << "(" << value.x << ", " << value.y << ", " << value.z << ", " << value.w << ")";
}

namespace test {

inline void useDevices(const char* value) { ::setenv("QUILLRAY_CPU_DEVICES", value, 1); }
inline void useFaults(const char* value) { ::setenv("QUILLRAY_CPU_FAULTS", value, 1); }

// The descriptor of `channels` unsigned (8, 16 bits) or float (32 bits) channels.
inline cudaChannelFormatDesc channelDesc(int bits, int channels) {
    const cudaChannelFormatKind kind = bits == 32 ? cudaChannelFormatKindFloat : cudaChannelFormatKindUnsigned;
    return cudaCreateChannelDesc(bits, channels >= 2 ? bits : 0, channels == 4 ? bits : 0,
                                 channels == 4 ? bits : 0, kind);
}

struct Sampling {
    cudaTextureAddressMode addressX = cudaAddressModeWrap;
    cudaTextureAddressMode addressY = cudaAddressModeWrap;
    cudaTextureFilterMode filter = cudaFilterModePoint;
    cudaTextureReadMode read = cudaReadModeElementType;
    bool normalizedCoords = true;
    float border[4] = {0, 0, 0, 0};
};

inline cudaTextureDesc textureDesc(const Sampling& sampling) {
    cudaTextureDesc desc{};
    desc.addressMode[0] = sampling.addressX;
    desc.addressMode[1] = sampling.addressY;
    desc.filterMode = sampling.filter;
    desc.readMode = sampling.read;
    desc.normalizedCoords = sampling.normalizedCoords ? 1 : 0;
    for (int channel = 0; channel < 4; ++channel) desc.borderColor[channel] = sampling.border[channel];
    return desc;
}

inline cudaResourceDesc arrayResource(cudaArray_t array) {
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = array;
    return resource;
}

// An array of width × height texels (height 0: a 1-D array) filled from tightly packed rows, and
// a texture object over it; both are released with the object.
class TestTexture {
public:
    TestTexture(cudaChannelFormatDesc desc, size_t width, size_t height, const void* texels, const Sampling& sampling) {
        EXPECT_EQ(cudaMallocArray(&m_array, &desc, width, height), cudaSuccess);
        const size_t rowBytes = width * size_t(desc.x + desc.y + desc.z + desc.w) / 8;
        EXPECT_EQ(cudaMemcpy2DToArrayAsync(m_array, 0, 0, texels, rowBytes, rowBytes, height == 0 ? 1 : height,
                                           cudaMemcpyHostToDevice),
                  cudaSuccess);
        const cudaResourceDesc resource = arrayResource(m_array);
        const cudaTextureDesc texture = textureDesc(sampling);
        EXPECT_EQ(cudaCreateTextureObject(&m_object, &resource, &texture, nullptr), cudaSuccess);
    }
    ~TestTexture() {
        cudaDestroyTextureObject(m_object);
        cudaFreeArray(m_array);
    }
    TestTexture(const TestTexture&) = delete;
    TestTexture& operator=(const TestTexture&) = delete;

    cudaArray_t array() const { return m_array; }
    cudaTextureObject_t object() const { return m_object; }
    float4 fetch(float u, float v = 0.5f) const { return tex2D<float4>(m_object, u, v); }

private:
    cudaArray_t m_array = nullptr;
    cudaTextureObject_t m_object = 0;
};

}  // namespace test
}  // namespace qr7cpu
