/*
 * Copies host pixels into a CUDA array on one device and lays a texture object over it for
 * sampling. create() works out the channel format and row pitch, allocates the array, queues the
 * copy and builds the sampler; updateInPlace() reuses the stored array and pitch, so create() has
 * to come before it; recreate() is destroy() followed by create(). These calls act on the current
 * CUDA device, and here only the destructor selects it, so the right device must be current before
 * the others run.
 */
#include "textures/texture.h"

#include <iostream>
#include <limits>
#include <utility>

namespace quillray {
namespace {

using namespace qr7cpu;

struct TextureFormat {
    cudaChannelFormatDesc channel_desc;
    cudaTextureReadMode readMode;
};

// 8- and 16-bit channels are unsigned and read as normalized floats; 32-bit channels are floats.
TextureFormat textureFormat(uint32_t bits, uint32_t channels) {
    if (bits != 8 && bits != 16 && bits != 32)
        throw sutil::Exception("Unsupported bits/channel in the texture source.");
    if (channels != 1 && channels != 2 && channels != 4)
        throw sutil::Exception("Unsupported channels in the texture source.");
    const int b = static_cast<int>(bits);
    const int y = channels >= 2 ? b : 0;
    const int zw = channels == 4 ? b : 0;
    const cudaChannelFormatKind kind = bits == 32 ? cudaChannelFormatKindFloat : cudaChannelFormatKindUnsigned;
    // create() filters linearly, which CUDA allows only for float results, hence the normalized
    // read of integer texels: a byte of 255 is sampled as 1.0.
    return {cudaCreateChannelDesc(b, y, zw, zw, kind),
            bits == 32 ? cudaReadModeElementType : cudaReadModeNormalizedFloat};
}

}  // namespace

Texture::Texture(int width, int height, uint32_t bits, uint32_t channels, uint32_t addressMode, int deviceIdx,
                 cudaStream_t stream)
    : m_width(width), m_height(height), m_bits(bits), m_channels(channels), m_address_mode(addressMode),
      m_device_idx(deviceIdx), m_stream(stream) {}

Texture::~Texture() {
    if (m_device_idx < 0)
        return;
    // A device that cannot be selected does not keep the texture: the handles name its memory.
    for (const auto step : {&Texture::setDevice, &Texture::destroy}) {
        // Each step has its own try, so a failed setDevice() does not skip destroy(), and no
        // std::exception leaves the destructor, which would end the process.
        try {
            (this->*step)();
        } catch (const std::exception& error) {
            std::cerr << error.what() << std::flush;
        }
    }
}

void Texture::create(const void* data) {
    const TextureFormat format = textureFormat(m_bits, m_channels);
    // Widened before multiplying: at 16 bytes per texel a width of 134217728 gives 2147483648, one
    // more than int holds, and the check below still sees it.
    const int64_t pitch = int64_t(m_width) * (m_channels * m_bits / 8);
    if (m_width < 0 || m_height < 0 || pitch > std::numeric_limits<int>::max())
        throw sutil::Exception("Texture size not supported.");
    m_pitch = static_cast<int>(pitch);
    const cudaChannelFormatDesc channel_desc = format.channel_desc;

    // Stored in m_image before the copy, so destroy() can still free the array if a later call
    // throws.
    cudaArray_t cuda_array = nullptr;
    // clang-format off
    CUDA_CHECK(cudaMallocArray( &cuda_array, &channel_desc, m_width, m_height ));
    // clang-format on
    m_image = cuda_array;
    // clang-format off
    CUDA_CHECK(cudaMemcpy2DToArrayAsync( cuda_array, 0, 0, data, m_pitch, m_pitch, m_height, cudaMemcpyHostToDevice, m_stream ));
    // clang-format on

    cudaResourceDesc res_desc{};
    res_desc.resType = cudaResourceTypeArray;
    res_desc.res.array.array = cuda_array;

    cudaTextureDesc tex_desc{};
    const auto mode = static_cast<cudaTextureAddressMode>(m_address_mode);
    tex_desc.addressMode[0] = mode;
    tex_desc.addressMode[1] = mode;
    tex_desc.addressMode[2] = cudaAddressModeWrap;
    tex_desc.filterMode = cudaFilterModeLinear;
    tex_desc.readMode = format.readMode;
    tex_desc.sRGB = 0;
    tex_desc.borderColor[0] = 1.0f;
    tex_desc.normalizedCoords = 1;
    tex_desc.maxAnisotropy = 1;
    tex_desc.mipmapFilterMode = cudaFilterModePoint;
    tex_desc.minMipmapLevelClamp = 0;
    tex_desc.maxMipmapLevelClamp = 99;

    cudaTextureObject_t cuda_tex = 0;
    // clang-format off
    CUDA_CHECK(cudaCreateTextureObject(&cuda_tex, &res_desc, &tex_desc, nullptr));
    // clang-format on
    m_sampler = cuda_tex;
    m_changed = true;
}

void Texture::destroy() {
    // Each handle is released once; a refused release of the sampler still frees the texels.
    const cudaTextureObject_t sampler = std::exchange(m_sampler, 0);
    const cudaArray_t image = std::exchange(m_image, nullptr);
    if (sampler) {
        try {
            // clang-format off
            CUDA_CHECK(cudaDestroyTextureObject(sampler));
            // clang-format on
        } catch (...) {
            if (image)
                cudaFreeArray(image);
            // Resets the thread's last CUDA error, so the rethrown exception alone reports the
            // failure.
            cudaGetLastError();
            throw;
        }
    }
    if (image) {
        // clang-format off
        CUDA_CHECK(cudaFreeArray(image));
        // clang-format on
    }
}

// The sampler handle stays the same, so m_changed is left alone.
void Texture::updateInPlace(const void* data) {
    // clang-format off
    CUDA_CHECK(cudaMemcpy2DToArrayAsync( m_image, 0, 0, data, m_pitch, m_pitch, m_height, cudaMemcpyHostToDevice, m_stream ));
    // clang-format on
}

void Texture::recreate(int width, int height, const void* data) {
    // create() overwrites both handles without releasing them, so the old ones must go first; if
    // it then throws, the old texture is already gone.
    destroy();
    m_width = width;
    m_height = height;
    create(data);
}

}  // namespace quillray
