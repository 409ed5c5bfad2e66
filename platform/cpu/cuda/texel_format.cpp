/*
 * Maps channel descriptors to texel formats and answers questions about a format, all from one
 * table. The table index is the enum value in both directions: the lookup casts a matching index
 * to a format, and the accessors index by format. Adding or moving a format therefore means
 * changing the table and the enum together.
 */
#include "texel_format.h"

#include <iterator>

namespace qr7cpu {
namespace {

struct TexelTraits {
    int channels;
    uint32_t channelBytes;
    bool integer;
};

// In the order of TexelFormat.
constexpr TexelTraits traitsByFormat[] = {
    {1, 1, true}, {2, 1, true}, {4, 1, true},     // R8, RG8, RGBA8
    {1, 2, true}, {2, 2, true}, {4, 2, true},     // R16, RG16, RGBA16
    {1, 4, false}, {2, 4, false}, {4, 4, false},  // R32F, RG32F, RGBA32F
};

// There is no range check, so the format must have a row in the table.
const TexelTraits& traitsOf(TexelFormat format) { return traitsByFormat[size_t(format)]; }

// 1, 2 or 4 channels of desc.x bits each, or 0.
int channelsOf(const cudaChannelFormatDesc& desc) {
    // With x = 8, (8,8,0,0) gives 2 channels, while (8,8,8,0) gives 0, which matches no row.
    const int bits = desc.x;
    if (desc.y == 0 && desc.z == 0 && desc.w == 0) return 1;
    if (desc.y == bits && desc.z == 0 && desc.w == 0) return 2;
    if (desc.y == bits && desc.z == bits && desc.w == bits) return 4;
    return 0;
}

}  // namespace

std::optional<TexelFormat> texelFormatOf(const cudaChannelFormatDesc& desc) {
    // Kind and width are settled together here because the table search ignores the integer flag.
    // Without this test, 32-bit unsigned channels would match R32F.
    const bool unsignedKind = desc.f == cudaChannelFormatKindUnsigned && (desc.x == 8 || desc.x == 16);
    const bool floatKind = desc.f == cudaChannelFormatKindFloat && desc.x == 32;
    if (!unsignedKind && !floatKind) return std::nullopt;
    const int channels = channelsOf(desc);
    for (size_t index = 0; index < std::size(traitsByFormat); ++index) {
        const TexelTraits& traits = traitsByFormat[index];
        if (traits.channels == channels && traits.channelBytes * 8 == uint32_t(desc.x)) return TexelFormat(index);
    }
    return std::nullopt;
}

int channelCount(TexelFormat format) { return traitsOf(format).channels; }

// RGBA16 has 2 bytes in each of 4 channels, so 8 bytes per texel.
uint32_t texelBytes(TexelFormat format) { return traitsOf(format).channelBytes * uint32_t(traitsOf(format).channels); }

bool hasIntegerChannels(TexelFormat format) { return traitsOf(format).integer; }

float normalizedReadDivisor(TexelFormat format) {
    if (!hasIntegerChannels(format)) return 1.0f;
    return traitsOf(format).channelBytes == 1 ? 255.0f : 65535.0f;
}

}  // namespace qr7cpu
