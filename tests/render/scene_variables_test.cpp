// Scene variables: defaults, destinations on every device, update mode, wrong maps.
#include "render/path_tracer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillray {
namespace {

using qr7cpu::float3;
using qr7cpu::int2;

// Checks where named scene variables end up: some in the Params of each device, some in the
// tracer's single PostprocessingParams, and the tonemap pair in both. everyKey() builds a set in
// which each value differs from its default, and expectEveryKey() is its counterpart, so a change
// to one needs the same change in the other. The tests build a tracer from such a set, or pass one
// to applyVariables(), and then read the parameters back. Entries under a wrong key or in a wrong
// map must leave the default standing, while a negative sample offset must throw.
void expectFloat3(const float3& expected, const float3& actual, const char* what) {
    EXPECT_FLOAT_EQ(expected.x, actual.x) << what;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << what;
    EXPECT_FLOAT_EQ(expected.z, actual.z) << what;
}

class SceneVariablesTest : public testing::Test {
protected:
    // Runs before the test body, so the device count is in place when the body builds its tracer.
    // The final 1 overwrites a value inherited from the environment.
    void SetUp() override { setenv("QUILLRAY_CPU_DEVICES", "2", 1); }
};

TEST_F(SceneVariablesTest, DefaultsReachEveryDevice) {
    PathTracer tracer(16, 16, 0, {}, {}, 0);
    // Asserted rather than expected, because the loop below would pass without checking anything
    // if there were no devices.
    ASSERT_EQ(2u, tracer.states().size());
    for (const DeviceState& state : tracer.states()) {
        const Params& p = state.params;
        EXPECT_EQ(2, p.path_seg_range.x);
        EXPECT_EQ(6, p.path_seg_range.y);
        EXPECT_FLOAT_EQ(0.001f, p.scene_epsilon);
        EXPECT_FLOAT_EQ(2.2f, p.tonemap_gamma);
        EXPECT_FLOAT_EQ(1.0f, p.tonemap_exposure);
        expectFloat3({0.1f, 0.1f, 0.1f}, p.ambient_color, "ambient_color");
        expectFloat3({0.01f, 0.01f, 0.01f}, p.bg_color, "bg_color");
        expectFloat3({1, 0, 1}, p.bad_color, "bad_color");
        EXPECT_EQ(0u, p.sample_offset);
    }
    const PostprocessingParams& post = tracer.postprocessingParams();
    EXPECT_FLOAT_EQ(2.2f, post.gamma);
    EXPECT_FLOAT_EQ(1.0f, post.exposure);
    EXPECT_FLOAT_EQ(0.0f, post.denoiser_blend);
    // The requested kind and the active kind are separate fields: by default 3 is requested while
    // 0 is active.
    EXPECT_EQ(3u, post.denoiser_kind);
    EXPECT_EQ(0u, post.active_denoiser_kind);
    expectFloat3({0, 0, 0}, post.levels_low, "levels_low");
    expectFloat3({1, 1, 1}, post.levels_high, "levels_high");
}

// A key that gets lost on the way shows up as its default, for example a gamma of 2.2 instead of
// 1.8. The two levels keys carry a _range suffix that the fields they fill, levels_low and
// levels_high, do not have.
SceneVariables everyKey() {
    SceneVariables v;
    v.ints["denoiser_kind"] = 7;
    // Given as a signed int but held unsigned in Params, which is why negative values have to be
    // refused.
    v.ints["sample_offset"] = 96;
    v.int2s["path_seg_range"] = int2{1, 9};
    v.floats["scene_epsilon"] = 0.5f;
    v.floats["tonemap_gamma"] = 1.8f;
    v.floats["tonemap_exposure"] = 2.0f;
    v.floats["denoiser_blend"] = 0.25f;
    v.float3s["ambient_color"] = float3{0.2f, 0.3f, 0.4f};
    v.float3s["bg_color"] = float3{0.5f, 0.6f, 0.7f};
    v.float3s["bad_color"] = float3{0, 1, 0};
    v.float3s["levels_low_range"] = float3{0.1f, 0.1f, 0.1f};
    v.float3s["levels_high_range"] = float3{0.9f, 0.8f, 0.7f};
    return v;
}

void expectEveryKey(const PathTracer& tracer) {
    for (const DeviceState& state : tracer.states()) {
        const Params& p = state.params;
        EXPECT_EQ(1, p.path_seg_range.x);
        EXPECT_EQ(9, p.path_seg_range.y);
        EXPECT_EQ(96u, p.sample_offset);
        EXPECT_FLOAT_EQ(0.5f, p.scene_epsilon);
        EXPECT_FLOAT_EQ(1.8f, p.tonemap_gamma);
        EXPECT_FLOAT_EQ(2.0f, p.tonemap_exposure);
        expectFloat3({0.2f, 0.3f, 0.4f}, p.ambient_color, "ambient_color");
        expectFloat3({0.5f, 0.6f, 0.7f}, p.bg_color, "bg_color");
        expectFloat3({0, 1, 0}, p.bad_color, "bad_color");
    }
    const PostprocessingParams& post = tracer.postprocessingParams();
    EXPECT_FLOAT_EQ(1.8f, post.gamma);
    EXPECT_FLOAT_EQ(2.0f, post.exposure);
    EXPECT_FLOAT_EQ(0.25f, post.denoiser_blend);
    EXPECT_EQ(7u, post.denoiser_kind);
    EXPECT_EQ(0u, post.active_denoiser_kind) << "no denoiser stage: only the requested kind changes";
    expectFloat3({0.1f, 0.1f, 0.1f}, post.levels_low, "levels_low");
    expectFloat3({0.9f, 0.8f, 0.7f}, post.levels_high, "levels_high");
}

TEST_F(SceneVariablesTest, InitialVariablesReachTheirDestinations) {
    PathTracer tracer(16, 16, 0, everyKey(), {}, 0);
    expectEveryKey(tracer);
}

TEST_F(SceneVariablesTest, UpdateKeepsAbsentKeysAndChangesGivenOnes) {
    PathTracer tracer(16, 16, 0, everyKey(), {}, 0);
    // In Update mode an absent key means "keep", not "back to default": after this empty set
    // scene_epsilon must still be 0.5, not 0.001.
    tracer.applyVariables({}, VariableMode::Update);
    expectEveryKey(tracer);

    SceneVariables one;
    one.floats["scene_epsilon"] = 0.01f;
    tracer.applyVariables(one, VariableMode::Update);
    // Reads the second of the two devices, so an update that reached the first one alone would
    // fail here.
    EXPECT_FLOAT_EQ(0.01f, tracer.states()[1].params.scene_epsilon);
    EXPECT_FLOAT_EQ(1.8f, tracer.states()[1].params.tonemap_gamma);
    EXPECT_EQ(0u, tracer.accumFrames());
}

// Each entry but the last uses a real key in a map of another type. Nothing is reported for them:
// construction succeeds and the default stays.
TEST_F(SceneVariablesTest, KeysInAnotherTypesMapAreIgnored) {
    SceneVariables wrong;
    wrong.ints["scene_epsilon"] = 5;
    wrong.floats["bg_color"] = 0.5f;
    wrong.float3s["tonemap_gamma"] = float3{1, 1, 1};
    // The destination field is unsigned, yet the key is read from ints, so this 7 is ignored and
    // the kind stays 3.
    wrong.uints["denoiser_kind"] = 7;
    wrong.float2s["path_seg_range"] = qr7cpu::float2{3, 4};
    // Right map, wrong case: keys are matched case-sensitively, otherwise scene_epsilon would
    // become 0.7.
    wrong.floats["Scene_Epsilon"] = 0.7f;
    PathTracer tracer(16, 16, 0, wrong, {}, 0);
    const Params& p = tracer.states()[0].params;
    EXPECT_FLOAT_EQ(0.001f, p.scene_epsilon);
    expectFloat3({0.01f, 0.01f, 0.01f}, p.bg_color, "bg_color");
    EXPECT_FLOAT_EQ(2.2f, p.tonemap_gamma);
    EXPECT_EQ(3u, tracer.postprocessingParams().denoiser_kind);
    EXPECT_EQ(2, p.path_seg_range.x);
}

TEST_F(SceneVariablesTest, ANegativeSampleOffsetIsRefused) {
    SceneVariables negative;
    negative.ints["sample_offset"] = -1;
    try {
        // Called directly, so the check needs no tracer. If it returns normally, FAIL() ends the
        // test; the exact message, including the offending value, is compared in the handler.
        requireValidVariables(negative);
        FAIL() << "a negative sample offset passed";
    } catch (const sutil::Exception& error) {
        EXPECT_STREQ("Scene variable \"sample_offset\" is negative (-1).", error.what());
    }
}

}  // namespace
}  // namespace quillray
