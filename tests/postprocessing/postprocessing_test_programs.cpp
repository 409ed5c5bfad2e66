// Programs for the post-processing tests: an image the test chooses through scene variables.
// Pixels with x + y even show "bg_color", the others "bad_color"; every pixel's albedo is
// "ambient_color" and its normal (0, 0, 1).
#include <device_program.h>

namespace {

void add(quillray::float4& sum, const quillray::float3& value, float w) {
    if (params.subframe == 0)
        sum = {0.0f, 0.0f, 0.0f, 0.0f};
    sum = {sum.x + value.x, sum.y + value.y, sum.z + value.z, sum.w + w};
}

}  // namespace

extern "C" void __raygen__checker() {
    const unsigned slot = optixGetLaunchIndex().x;
    const quillray::uint2 pixel = params.sample_indices[slot];
    const bool even = (pixel.x + pixel.y) % 2 == 0;
    add(params.sample_accum[slot], even ? params.bg_color : params.bad_color, 1.0f);
    if (params.albedo_accum)
        add(params.albedo_accum[slot], params.ambient_color, 1.0f);
    if (params.normal_accum)
        add(params.normal_accum[slot], {0.0f, 0.0f, 1.0f}, 0.0f);
}

extern "C" void __miss__none() {}
