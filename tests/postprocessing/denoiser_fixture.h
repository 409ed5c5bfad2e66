// An instance with the checker image of the post-processing programs, ready for a denoiser, and
// what the denoiser tests check on it.
#pragma once

#include "postprocessing/denoiser.h"
#include "postprocessing_fixture.h"

#include <cmath>
#include <limits>
#include <string>

namespace quillray {

using qr7cpu::float3;

inline const float kNaN = std::numeric_limits<float>::quiet_NaN();

inline const Denoiser& frontDenoiser(const PathTracer& tracer) {
    return dynamic_cast<const Denoiser&>(*tracer.postprocessingChain().front());
}

// Full size when gathered, one pixel otherwise; per-sample sums on every device exactly then.
inline void expectGuideBuffers(PathTracer& tracer, bool albedo, bool normals) {
    EXPECT_EQ(albedo ? int(PostprocessingFixture::kWidth) : 1, tracer.albedoBuffer().width());
    EXPECT_EQ(normals ? int(PostprocessingFixture::kWidth) : 1, tracer.normalBuffer().width());
    for (const DeviceState& state : tracer.states()) {
        EXPECT_EQ(albedo, state.d_albedo_accum != 0) << "device " << state.device_idx;
        EXPECT_EQ(normals, state.d_normal_accum != 0) << "device " << state.device_idx;
        EXPECT_EQ(albedo, state.params.albedo_accum != nullptr) << "device " << state.device_idx;
        EXPECT_EQ(normals, state.params.normal_accum != nullptr) << "device " << state.device_idx;
    }
}

inline void expectColour(const float3& expected, const float4& actual, const std::string& what) {
    const float e[3] = {expected.x, expected.y, expected.z}, a[3] = {actual.x, actual.y, actual.z};
    for (int c = 0; c < 3; ++c) {
        if (std::isnan(e[c]))
            EXPECT_TRUE(std::isnan(a[c])) << what << ", channel " << c << ": " << a[c];
        else
            EXPECT_FLOAT_EQ(e[c], a[c]) << what << ", channel " << c;
    }
}

inline SceneVariables denoiserKind(int32_t kind) {
    SceneVariables variables;
    variables.ints["denoiser_kind"] = kind;
    return variables;
}

class DenoiserTest : public PostprocessingFixture {
protected:
    // The image of the checker programs, exposed by 1 and at gamma 2: the raw values give NaN,
    // above-one and negative results.
    const float3 kEven{0.25f, 4.0f, -1.0f};
    const float3 kOdd{0.0625f, 0.5f, kNaN};

    // Whether output pixel (x, row) shows the even colour: the gather puts sample row 0 at the
    // bottom of the image.
    static bool even(uint32_t x, uint32_t row) { return (x + kHeight - 1 - row) % 2 == 0; }

    void addDenoiser(float blend) {
        ApiSetPostprocGamma(id, 2.0f, 1.0f);
        ApiSetPostprocDenoiser(id, tracer->postprocessingParams().denoiser_kind, blend);
        ApiAddPostprocessing(id, 7);
        ASSERT_EQ(1u, tracer->postprocessingChain().size());
        showImage(kEven, kOdd);
    }
};

}  // namespace quillray
