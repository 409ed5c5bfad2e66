// The instance's post-processing settings, handed by pointer to every stage of the chain.
#pragma once

#include "foundation/gpu.h"

#include <cstdint>

namespace quillray {

struct PostprocessingParams {
    uint32_t tonemap_gray_id = 0;
    uint32_t tonemap_red_id = 0;
    uint32_t tonemap_green_id = 0;
    uint32_t tonemap_blue_id = 0;
    uint32_t overlay_mul_id = 0;
    uint32_t overlay_add_id = 0;
    unsigned long long tonemap_gray_tex = 0;
    unsigned long long tonemap_red_tex = 0;
    unsigned long long tonemap_green_tex = 0;
    unsigned long long tonemap_blue_tex = 0;
    unsigned long long overlay_mul_tex = 0;
    unsigned long long overlay_add_tex = 0;
    qr7cpu::float3 levels_low{0.0f, 0.0f, 0.0f};
    qr7cpu::float3 levels_high{1.0f, 1.0f, 1.0f};
    float exposure = 1.0f;
    float gamma = 2.2f;
    qr7cpu::float4* d_albedo = nullptr;
    qr7cpu::float4* d_normal = nullptr;
    float denoiser_blend = 0.0f;
    uint32_t frame_count = 0;
    uint32_t denoiser_kind = 3;
    uint32_t active_denoiser_kind = 0;  // 0 until a denoiser stage is added
};

}  // namespace quillray
