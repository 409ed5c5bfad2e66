// A glowing cylinder sampled from a point, as the device programs sample it, at every scale of the
// scene: each sample lies on the strip of the side that faces the point, and its density is the
// one a ray from the point that hits the same spot finds.
#include "common/emitters.h"
#include "render/emitters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quillray::EmitterData;
using quillray::float3;

EmitterData cylinderAtScale(float scale) {
    const float3 ends[] = {{0.0f, 0.0f, 0.0f}, {2.0f * scale, 0.0f, 0.0f}};
    const float radii[] = {0.1f * scale, 0.1f * scale};
    const uint32_t segment = 0;
    std::vector<EmitterData> emitters;
    quillray::appendCylinders({{1.0f, 1.0f, 1.0f}, true, nullptr}, ends, radii, 2, &segment, 1, emitters);
    return emitters.front();
}

TEST(CylinderEmitter, EverySampleFacesThePointWithTheDensityOfItsHitAtEveryScale) {
    for (const float scale : {1.0f, 1e-3f, 1e-6f, 1e-8f, 1e4f}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        const EmitterData cylinder = cylinderAtScale(scale);
        ASSERT_FALSE(cylinder.flags & quillray::EMITTER_UNSAMPLED);
        const float3 point{0.7f * scale, 0.3f * scale, 1.0f * scale};
        constexpr int kSide = 8;
        for (int i = 0; i < kSide; ++i)
            for (int j = 0; j < kSide; ++j) {
                const float u1 = (i + 0.5f) / kSide, u2 = (j + 0.5f) / kSide;
                const auto sample = quillray::programs::sampleEmitter(cylinder, point, u1, u2);
                ASSERT_GT(sample.pdf, 0.0f) << "sample " << i << ", " << j << " faces away";
                const float density =
                    quillray::programs::emitterDensity(cylinder, point, sample.direction, sample.distance);
                ASSERT_NEAR(1.0f, density / sample.pdf, 1e-3f) << "sample " << i << ", " << j;
            }
    }
}

}  // namespace
