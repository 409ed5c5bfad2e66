// Texture fetches, inline in the code that samples: tex2D<float4>(texture, u, v), also float2 and
// float (the first components).
//
// Point filtering reads texel ⌊x⌋, x = u·W for normalized coordinates (u itself otherwise).
// Linear filtering blends the four texels around (x − 0.5, y − 0.5) with the fractional parts as
// exact float weights (a GPU uses 8-bit fixed-point weights; we do not emulate that). Texel
// indices outside [0, W − 1] go through the axis's address mode: wrap (modulo W), clamp, mirror
// (… 1 0 | 0 1 … W−1 | W−1 W−2 …) or border, which reads the border colour, for each tap of a
// linear fetch on its own. Normalized-float reads give unsigned 8-bit texels / 255 and 16-bit
// texels / 65535; element-type reads give the stored values (integers as floats). Channels the
// format lacks read as 0, the border colour's included.
//
// Any float is a valid coordinate: NaN reads as coordinate 0, and coordinates beyond ±2^30 texels
// are clamped there before conversion to an integer (so no conversion overflows). A handle that is 0, destroyed or
// foreign reads zeros and records cudaErrorInvalidResourceHandle as the pending error of its
// device (a handle that names no device: the calling thread's current device).
//
// Part of <qr7cpu/texture.h>, which includes it after the handle table: include that header.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qr7cpu {
namespace texture_detail {

template <class Channel, int Channels>
struct TexelLayout {
    static constexpr uint32_t bytes = sizeof(Channel) * Channels;

    static float4 load(const unsigned char* texel) {
        Channel channel[Channels];
        std::memcpy(channel, texel, sizeof channel);
        float4 value{float(channel[0]), 0.0f, 0.0f, 0.0f};
        if constexpr (Channels >= 2) value.y = float(channel[1]);
        if constexpr (Channels == 4) {
            value.z = float(channel[2]);
            value.w = float(channel[3]);
        }
        return value;
    }
};

inline float4 lerp(float4 from, float4 to, float t) {
    return {from.x + t * (to.x - from.x), from.y + t * (to.y - from.y), from.z + t * (to.z - from.z),
            from.w + t * (to.w - from.w)};
}

inline float4 divide(float4 value, float divisor) {
    return {value.x / divisor, value.y / divisor, value.z / divisor, value.w / divisor};
}

// A texel-space coordinate that converts to int without overflow.
inline float boundedCoordinate(float x) {
    constexpr float limit = 1073741824.0f;  // 2^30
    if (x != x) return 0.0f;
    return x < -limit ? -limit : (x > limit ? limit : x);
}

// ⌊x⌋ for a bounded coordinate, without a call to the maths library.
inline int floorToInt(float x) {
    const int truncated = int(x);
    return float(truncated) > x ? truncated - 1 : truncated;
}

// The texel that index i of an axis of `size` texels reads, or -1 for the border colour.
inline int addressTexel(int i, int size, cudaTextureAddressMode mode) {
    if (unsigned(i) < unsigned(size)) return i;
    switch (mode) {
        case cudaAddressModeWrap: {
            const int wrapped = i % size;
            return wrapped < 0 ? wrapped + size : wrapped;
        }
        case cudaAddressModeClamp: return i < 0 ? 0 : size - 1;
        case cudaAddressModeMirror: {
            const int period = 2 * size;
            int phase = i % period;
            if (phase < 0) phase += period;
            return phase < size ? phase : period - 1 - phase;
        }
        case cudaAddressModeBorder: break;
    }
    return -1;
}

template <class Layout>
float4 texelAt(const TextureDescriptor& texture, int x, int y) {
    return Layout::load(texture.texels + size_t(y) * texture.rowBytes + size_t(x) * Layout::bytes);
}

// A tap of linear filtering, in texel units.
template <class Layout>
float4 tapAt(const TextureDescriptor& texture, int x, int y) {
    if ((x | y) < 0) return texture.borderTexel;
    return texelAt<Layout>(texture, x, y);
}

template <class Layout>
float4 samplePoint(const TextureDescriptor& texture, float u, float v) {
    const int x = addressTexel(floorToInt(boundedCoordinate(u * texture.scaleX)), int(texture.width),
                               texture.addressMode[0]);
    const int y = addressTexel(floorToInt(boundedCoordinate(v * texture.scaleY)), int(texture.height),
                               texture.addressMode[1]);
    if ((x | y) < 0) return texture.border;
    return divide(texelAt<Layout>(texture, x, y), texture.divisor);
}

template <class Layout>
float4 sampleLinear(const TextureDescriptor& texture, float u, float v) {
    const float x = boundedCoordinate(u * texture.scaleX) - 0.5f;
    const float y = boundedCoordinate(v * texture.scaleY) - 0.5f;
    const int x0 = floorToInt(x);
    const int y0 = floorToInt(y);
    const float a = x - float(x0);
    const float b = y - float(y0);
    const int width = int(texture.width);
    const int height = int(texture.height);
    const int left = addressTexel(x0, width, texture.addressMode[0]);
    const int right = addressTexel(x0 + 1, width, texture.addressMode[0]);
    const int top = addressTexel(y0, height, texture.addressMode[1]);
    const int bottom = addressTexel(y0 + 1, height, texture.addressMode[1]);
    const float4 upper = lerp(tapAt<Layout>(texture, left, top), tapAt<Layout>(texture, right, top), a);
    const float4 lower = lerp(tapAt<Layout>(texture, left, bottom), tapAt<Layout>(texture, right, bottom), a);
    return divide(lerp(upper, lower, b), texture.divisor);
}

template <class Layout>
float4 sampleWith(const TextureDescriptor& texture, float u, float v) {
    if (texture.filter == cudaFilterModeLinear) return sampleLinear<Layout>(texture, u, v);
    return samplePoint<Layout>(texture, u, v);
}

inline float4 sampleDescriptor(const TextureDescriptor& texture, float u, float v) {
    switch (texture.format) {
        case TexelFormat::R8: return sampleWith<TexelLayout<uint8_t, 1>>(texture, u, v);
        case TexelFormat::RG8: return sampleWith<TexelLayout<uint8_t, 2>>(texture, u, v);
        case TexelFormat::RGBA8: return sampleWith<TexelLayout<uint8_t, 4>>(texture, u, v);
        case TexelFormat::R16: return sampleWith<TexelLayout<uint16_t, 1>>(texture, u, v);
        case TexelFormat::RG16: return sampleWith<TexelLayout<uint16_t, 2>>(texture, u, v);
        case TexelFormat::RGBA16: return sampleWith<TexelLayout<uint16_t, 4>>(texture, u, v);
        case TexelFormat::R32F: return sampleWith<TexelLayout<float, 1>>(texture, u, v);
        case TexelFormat::RG32F: return sampleWith<TexelLayout<float, 2>>(texture, u, v);
        case TexelFormat::RGBA32F: return sampleWith<TexelLayout<float, 4>>(texture, u, v);
    }
    return {};
}

}  // namespace texture_detail

// A fetch through an explicit table; tex2D passes the table of the calling shared object.
inline float4 fetchTexture2D(const TextureTable& table, cudaTextureObject_t texture, float u, float v) {
    const TextureDescriptor* descriptor = table.find(texture);
    if (descriptor == nullptr) {
        table.reportInvalidHandle(texture);
        return {};
    }
    return texture_detail::sampleDescriptor(*descriptor, u, v);
}

template <class T>
T tex2D(cudaTextureObject_t texture, float u, float v) {
    const float4 texel = fetchTexture2D(samplingTable(), texture, u, v);
    if constexpr (std::is_same_v<T, float4>) {
        return texel;
    } else if constexpr (std::is_same_v<T, float2>) {
        return float2{texel.x, texel.y};
    } else {
        static_assert(std::is_same_v<T, float>, "tex2D reads float, float2 or float4");
        return texel.x;
    }
}

}  // namespace qr7cpu
