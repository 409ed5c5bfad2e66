// The texel formats a CUDA array may hold, and what follows from each.
#pragma once

#include <qr7cpu/texture.h>

#include <cstdint>
#include <optional>

namespace qr7cpu {

// The format a channel descriptor names: x, y, z, w bits (b,0,0,0), (b,b,0,0) or (b,b,b,b) with
// b = 8 or 16 for unsigned channels and 32 for float channels. Anything else has no format.
std::optional<TexelFormat> texelFormatOf(const cudaChannelFormatDesc& desc);

int channelCount(TexelFormat format);
uint32_t texelBytes(TexelFormat format);
bool hasIntegerChannels(TexelFormat format);

// What a normalized-float read divides the texels by: 255, 65535, or 1 for float channels.
float normalizedReadDivisor(TexelFormat format);

}  // namespace qr7cpu
