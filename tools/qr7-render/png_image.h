// PNG files through libpng: reading textures (8 or 16 bits; gray, gray + alpha, or RGBA with RGB
// and palettes expanded to RGBA, as the library takes 1, 2 or 4 channels) and writing RGBA8 images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qr7render {

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerChannel = 8;  // 8 or 16 (16-bit samples in native byte order)
    uint32_t channels = 4;        // 1, 2 or 4
    std::vector<unsigned char> pixels;  // rows top first, no padding
};

// The largest textures read: a side of 16384 pixels (what GPUs take) and 64 Mi pixels in all,
// at most 512 MiB of RGBA16.
constexpr uint32_t kMaxTextureSide = 16384;
constexpr uint64_t kMaxTexturePixels = uint64_t(1) << 26;
// Deflate expands its input at most about 1032 times, so a file smaller than its image data over
// this ratio cannot hold the image its header declares.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Refuses interlaced files, images over the limits above and headers that claim more than the
// file can hold, before anything is allocated for the pixels.
PngImage readPng(const std::filesystem::path& file);
void writePng(const std::filesystem::path& file, uint32_t width, uint32_t height, const uint8_t* rgba);

}  // namespace qr7render
