/*
 * Cuts the same window out of each image, enlarges it by whole pixels and lays the copies from
 * left to right on a white canvas that is written as a PNG.
 */
#include "comparison_image.h"

#include "png_image.h"

#include <cmath>

namespace qr7bench {
namespace {

// Columns of white between the windows.
constexpr uint32_t kGap = 4;

uint8_t eightBit(float c) { return uint8_t(std::lround(255.0f * std::fmax(0.0f, std::fmin(c, 1.0f)))); }

}  // namespace

void writeComparison(const std::filesystem::path& file, const std::vector<const std::vector<float4>*>& images,
                     ImageSize size, Window window, uint32_t zoom) {
    const uint32_t tile = window.width * zoom, rows = window.height * zoom;
    // Gaps lie only between tiles: three tiles of 100 columns give 3 * 104 - 4 = 308. `images`
    // must not be empty, or the subtraction wraps.
    const uint32_t columns = uint32_t(images.size()) * (tile + kGap) - kGap;
    std::vector<uint8_t> rgba(size_t(columns) * rows * 4, 255);
    for (size_t i = 0; i < images.size(); ++i)
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < tile; ++x) {
                // Integer division repeats source pixels: with a zoom of 4, x from 0 to 3 reads
                // the window's first column.
                const float4& c = (*images[i])[size_t(window.y + y / zoom) * size.width + window.x + x / zoom];
                uint8_t* out = &rgba[(size_t(y) * columns + i * (tile + kGap) + x) * 4];
                out[0] = eightBit(c.x);
                out[1] = eightBit(c.y);
                out[2] = eightBit(c.z);
            }
    qr7render::writePng(file, columns, rows, rgba.data());
}

}  // namespace qr7bench
