// A PNG of the same window of several display-referred images side by side (noisy, denoised,
// reference), each enlarged by pixel repetition so that noise and edges stay visible.
#pragma once

#include "image_metrics.h"

#include <filesystem>
#include <vector>

namespace qr7bench {

struct Window {
    uint32_t x, y, width, height;
};

void writeComparison(const std::filesystem::path& file, const std::vector<const std::vector<float4>*>& images,
                     ImageSize size, Window window, uint32_t zoom);

}  // namespace qr7bench
