// What the benchmark compares: display-referred images as the library's denoiser stage makes
// them, and their distance from a reference (PSNR, SSIM, contrast kept across the edges of the id
// image).
#pragma once

#include <qr7cpu/vector_types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qr7bench {

using qr7cpu::float4;

struct ImageSize {
    uint32_t width;
    uint32_t height;
};

// The denoiser stage's input: exp2(log2(c * exposure) / gamma) per colour channel, every channel
// clamped to [0, 1], computed as its kernel computes it (on the CPU device's worker threads,
// under their floating-point settings), so that it is the same image bit for bit.
std::vector<float4> displayReferred(const std::vector<float4>& linear, float exposure, float gamma);

// Peak signal-to-noise ratio of the colour channels in dB, peak 1.
double psnr(const std::vector<float4>& image, const std::vector<float4>& reference);

// Structural similarity (Wang et al. 2004: 11 x 11 Gaussian window of deviation 1.5, K1 0.01,
// K2 0.03, peak 1), the mean over the windows inside the image and the colour channels.
double ssim(const std::vector<float4>& image, const std::vector<float4>& reference, ImageSize size);

// Over the pairs of adjacent pixels whose id entries differ and whose reference luminances differ
// by at least 0.05: the mean luminance difference in the image over that in the reference. A
// filter that bleeds colour across geometry boundaries gives less than 1; noise gives more.
double edgeContrastKept(const std::vector<float4>& image, const std::vector<float4>& reference,
                        const std::vector<uint64_t>& ids, ImageSize size);

// Pixels of the denoised image brighter than the reference by more than `margin` in display
// luminance where the noisy image is not: specks the filter made.
size_t specksAdded(const std::vector<float4>& denoised, const std::vector<float4>& noisy,
                   const std::vector<float4>& reference, float margin);

}  // namespace qr7bench
