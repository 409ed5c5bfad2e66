// Lights, the miss program and the background texture.
#include "foundation/exception.h"
#include "scene_fixture.h"

#include <vector>

namespace quillray {
namespace {

using LightsTest = SceneTest;

// Exercises the setters for lights, the miss program and the background texture on three devices.
// Lights take two steps: setupLights() hands the records to the tracer, then uploadLights() brings
// one device's array and count up to date, so the tests upload to a device before reading its
// parameters. lightsOf() numbers the intensities upwards from a given start, which lets one value
// identify both the batch and the index: 1, 2, 3 against 10, 11, 12.
std::vector<LightData> lightsOf(float firstIntensity, size_t count) {
    std::vector<LightData> lights(count);
    for (size_t i = 0; i < count; ++i)
        lights[i].intensity = firstIntensity + float(i);
    return lights;
}

TEST_F(LightsTest, UploadAllocatesOnCountChangesOnlyAndCopiesTheRecords) {
    const std::vector<LightData> three = lightsOf(1.0f, 3);
    tracer->setupLights(three.data(), 3);
    for (DeviceState& state : tracer->states())
        tracer->uploadLights(state);
    DeviceState& state = tracer->states()[2];
    ASSERT_NE(nullptr, state.params.lights);
    EXPECT_EQ(3u, state.params.light_count);
    // Kept to compare addresses after the next upload. The CPU runtime's device memory can be read
    // directly here; index 2 holds 1 + 2 = 3.
    const LightData* array = state.params.lights;
    EXPECT_EQ(3.0f, array[2].intensity);

    const std::vector<LightData> other = lightsOf(10.0f, 3);
    tracer->setupLights(other.data(), 3);
    tracer->uploadLights(state);
    EXPECT_EQ(array, state.params.lights) << "same count: the array is reused";
    // 10 + 2 = 12 shows that the records were copied again even though the array stayed the same.
    EXPECT_EQ(12.0f, state.params.lights[2].intensity);

    tracer->setupLights(nullptr, 0);
    for (DeviceState& s : tracer->states())
        tracer->uploadLights(s);
    EXPECT_EQ(nullptr, state.params.lights);
    EXPECT_EQ(0u, state.params.light_count);

    // The count goes from 0 to 2, so an array is needed again after the null one.
    tracer->setupLights(three.data(), 2);
    tracer->uploadLights(state);
    EXPECT_EQ(2u, state.params.light_count);
    // Uploading does not lower the flag that marks the lights as changed.
    EXPECT_TRUE(tracer->flags().m_lights_dirty);
}

TEST_F(LightsTest, MissProgramNames) {
    // A name has the form file::entry. These lack the separator, the file and the entry in turn;
    // each is turned down with false, not an exception, and leaves the stored program untouched.
    for (const char* bad : {"scene_test_miss.cu", "::m", "scene_test_miss.cu::"})
        EXPECT_FALSE(tracer->setMissProgram(bad)) << bad;
    EXPECT_EQ("", tracer->missProgram().file);

    ASSERT_TRUE(tracer->setMissProgram("scene_test_miss.cu::__miss__bg"));
    EXPECT_EQ("scene_test_miss.cu", tracer->missProgram().file);
    // The stored file name keeps its .cu ending, while the text comes from the .ir file that the
    // fixture wrote into ./cuda.
    EXPECT_EQ("program text", tracer->missProgram().ptx);
    EXPECT_EQ("__miss__bg", tracer->missProgram().entry);
}

// The file part is stored before its text is loaded, so a failed load leaves the new file name
// beside the previous text and entry.
TEST_F(LightsTest, MissingMissProgramFileKeepsOnlyTheNewFilePart) {
    ASSERT_TRUE(tracer->setMissProgram("scene_test_miss.cu::__miss__bg"));
    EXPECT_THROW(tracer->setMissProgram("absent.cu::__miss__x"), sutil::Exception);
    EXPECT_EQ("absent.cu", tracer->missProgram().file);
    EXPECT_EQ("program text", tracer->missProgram().ptx);
    EXPECT_EQ("__miss__bg", tracer->missProgram().entry);
}

TEST_F(LightsTest, BackgroundTextureReachesEveryDevice) {
    try {
        // No texture has been set up yet, so id 0 finds nothing and must throw.
        tracer->setBackgroundTexture(0);
        ADD_FAILURE();
    } catch (const sutil::Exception& error) {
        EXPECT_STREQ("Background texture not found.", error.what());
    }
    const unsigned char pixel[4] = {};
    const uint32_t id = tracer->setupTexture(1, 1, 8, 4, 0, pixel);
    tracer->setBackgroundTexture(id);
    for (const DeviceState& state : tracer->states()) {
        // One id stands for a separate texture object on each device, so the expected sampler
        // comes from the same device's table.
        EXPECT_EQ(state.textures.at(id).sampler(), state.params.bg_tex);
        EXPECT_EQ(id, state.background_tex_id);
    }
}

}  // namespace
}  // namespace quillray
