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

PngImage readPng(const std::filesystem::path& file);
void writePng(const std::filesystem::path& file, uint32_t width, uint32_t height, const uint8_t* rgba);

}  // namespace qr7render
