// Portable float maps: the rendered float image, three little-endian floats per pixel.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qr7render {

// `rgba` holds 4 floats per pixel, rows top first; PFM stores the bottom row first.
void writePfm(const std::filesystem::path& file, uint32_t width, uint32_t height, const float* rgba);

}  // namespace qr7render
