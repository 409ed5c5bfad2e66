// A stage of the post-processing chain: GPU work over the instance's float RGBA image, in place,
// after every launch.
#pragma once

#include "foundation/gpu.h"
#include "postprocessing/postprocessing_params.h"

#include <cstdint>

namespace quillray {

using qr7cpu::float4;

class Postprocessing {
public:
    virtual ~Postprocessing() = default;

    // The number the host adds the stage by: 1 levels, 2 gamma, 3 gray and 4 RGB tone map,
    // 5 multiplicative and 6 additive overlay, 7 denoiser.
    virtual uint32_t kind() const = 0;

    // Queues the stage's work on `stream` and returns without waiting. `image` is the device
    // address of width x height pixels; errors surface in the check after the whole chain.
    virtual void apply(float4* image, uint32_t width, uint32_t height, cudaStream_t stream,
                       const PostprocessingParams* params) = 0;
};

}  // namespace quillray
