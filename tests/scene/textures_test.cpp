// Texture setup and update on every device of an instance.
#include "scene_fixture.h"

#include <functional>
#include <vector>

namespace quillray {
namespace {

using TexturesTest = SceneTest;

// googletest allows one stdout capture at a time, so the work passed in must not capture as well.
// The fixture ends its own capture before the test body starts.
std::string stdoutOf(const std::function<void()>& work) {
    testing::internal::CaptureStdout();
    work();
    return testing::internal::GetCapturedStdout();
}

TEST_F(TexturesTest, EveryFormatIsCreatedOnEveryDevice) {
    for (const uint32_t bits : {8u, 16u, 32u}) {
        for (const uint32_t channels : {1u, 2u, 4u}) {
            // Size in bytes of a 4 by 3 image: with 16 bits and 2 channels it is 4 * 3 * 2 * 16 /
            // 8 = 48.
            const std::vector<unsigned char> pixels(4 * 3 * channels * bits / 8, 7);
            const uint32_t id = tracer->setupTexture(4, 3, bits, channels, 0, pixels.data());
            // Zero is the failure result. Stopping here keeps the lookups below from running with
            // an id that names nothing.
            ASSERT_NE(0u, id) << bits << " bits, " << channels << " channels";
            for (const DeviceState& state : tracer->states()) {
                ASSERT_EQ(1u, state.textures.count(id));
                EXPECT_NE(0u, state.textures.at(id).sampler());
            }
        }
    }
}

TEST_F(TexturesTest, UnsupportedFormatsArePrintedAndLeaveNoTexture) {
    // The third row has both values wrong and expects the bits message, which fixes the order of
    // the checks: bits per channel first, then channels.
    const struct {
        uint32_t bits, channels;
        const char* message;
    } cases[] = {
        {8, 3, "Unsupported channels in the texture source.\n"},
        {24, 4, "Unsupported bits/channel in the texture source.\n"},
        {24, 3, "Unsupported bits/channel in the texture source.\n"},
        {16, 0, "Unsupported channels in the texture source.\n"},
    };
    const std::vector<unsigned char> pixels(1024, 0);
    // A valid texture provides the starting id from which the loop predicts the ids of the failed
    // creations.
    uint32_t lastId = tracer->setupTexture(1, 1, 8, 1, 0, pixels.data());
    for (const auto& c : cases) {
        // Starts at a non-zero value so that the zero checked below can only have come from the
        // call.
        uint32_t id = 1;
        EXPECT_EQ(c.message, stdoutOf([&] { id = tracer->setupTexture(4, 4, c.bits, c.channels, 0, pixels.data()); }));
        EXPECT_EQ(0u, id);
        ++lastId;  // the failed creation consumed its id
        for (const DeviceState& state : tracer->states())
            EXPECT_EQ(0u, state.textures.count(lastId));
    }
    // Ids are not reused after a failure. If the first texture got id n, the four failures use up
    // n + 1 to n + 4, and this one must get n + 5.
    EXPECT_EQ(lastId + 1, tracer->setupTexture(1, 1, 8, 1, 0, pixels.data()));
}

TEST_F(TexturesTest, AddressModeIsClampedIntoTheFourModes) {
    const unsigned char pixel[4] = {};
    // Pairs of the given mode and the stored one. Values below 0 become 0 and values above 3
    // become 3, so -5 gives 0 and 9 gives 3.
    const std::pair<int, uint32_t> cases[] = {{-5, 0}, {0, 0}, {2, 2}, {3, 3}, {9, 3}};
    for (const auto& [given, stored] : cases) {
        const uint32_t id = tracer->setupTexture(1, 1, 8, 4, given, pixel);
        EXPECT_EQ(stored, tracer->states()[2].textures.at(id).addressMode()) << given;
    }
}

TEST_F(TexturesTest, UpdateOfTheSameSizeKeepsTheTextureObject) {
    std::vector<unsigned char> pixels(8 * 8 * 4, 1);
    const uint32_t id = tracer->setupTexture(8, 8, 8, 4, 0, pixels.data());
    // With unchanged dimensions the handle has to stay the same, so copies of it held elsewhere,
    // such as in a material's sampler array, still match the texture.
    const cudaTextureObject_t before = tracer->states()[1].textures.at(id).sampler();
    EXPECT_TRUE(tracer->updateTexture(id, 8, 8, pixels.data()));
    EXPECT_EQ(before, tracer->states()[1].textures.at(id).sampler());
}

TEST_F(TexturesTest, UpdateOfAnotherSizeCreatesANewTextureObject) {
    // Sized for the larger image, 1024 bytes, because the same buffer serves both calls. The 8 by
    // 8 creation needs only the first 256.
    std::vector<unsigned char> pixels(16 * 16 * 4, 1);
    const uint32_t id = tracer->setupTexture(8, 8, 8, 4, 0, pixels.data());
    const cudaTextureObject_t before = tracer->states()[0].textures.at(id).sampler();
    EXPECT_TRUE(tracer->updateTexture(id, 16, 16, pixels.data()));
    const Texture& texture = tracer->states()[0].textures.at(id);
    EXPECT_NE(before, texture.sampler());
    EXPECT_EQ(16, texture.width());
    // A replaced handle is announced twice: by the mark on the texture itself and by the
    // tracer-wide flag.
    EXPECT_TRUE(texture.changed());
    EXPECT_TRUE(tracer->flags().m_textures_dirty);
}

TEST_F(TexturesTest, UpdateOfAnUnknownTextureFailsSilently) {
    const unsigned char pixel[4] = {};
    // An unknown id gives false with no output, so the return value is the only sign of failure.
    EXPECT_EQ("", stdoutOf([&] { EXPECT_FALSE(tracer->updateTexture(999, 1, 1, pixel)); }));
}

TEST_F(TexturesTest, FailedUpdateRemovesTheTextureEverywhere) {
    const unsigned char pixel[4] = {};
    const uint32_t id = tracer->setupTexture(1, 1, 8, 4, 0, pixel);
    // The new size rules out the path that keeps the texture object, and the null pixels make the
    // update fail. Unlike an unknown id, this failure does print something.
    const std::string console = stdoutOf([&] { EXPECT_FALSE(tracer->updateTexture(id, 2, 2, nullptr)); });
    EXPECT_NE("", console);
    // The texture is dropped from each device, not kept with its old contents, so the devices
    // still agree on which ids exist. A caller must treat the id as gone after a failed update.
    for (const DeviceState& state : tracer->states())
        EXPECT_EQ(0u, state.textures.count(id));
}

}  // namespace
}  // namespace quillray
