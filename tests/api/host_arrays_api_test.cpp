// Host arrays of names, values and texture ids: a NULL array or name with a count, and counts
// beyond what the library allocates for, are refused with the reason.
#include "api_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using qr7test::capturedStdout;
using qr7test::createTracer;

constexpr const char* kDummy = "dummy7_chit.cu::__closesthit__dummy";

// The tests pass a count of 2 with each row, so a non-null array must have two entries. The
// message has to be the same from creation, update and material set-up.
struct NamesCase {
    const char* name;
    const char* const* names;
    const float* values;
    const char* message;
};

// The gap is in the second entry, which the message calls "Name 1" because names are counted from
// 0.
const char* const kNullEntry[] = {"scene_epsilon", nullptr};
const char* const kTwoNames[] = {"scene_epsilon", "other"};
const float kTwoValues[] = {0.5f, 0.25f};

const NamesCase kNames[] = {
    {"NullNamesArray", nullptr, kTwoValues, "The names of 2 float values are missing."},
    {"NullValuesArray", kTwoNames, nullptr, "The values of 2 float values are missing."},
    {"NullName", kNullEntry, kTwoValues, "Name 1 of the float values is null."},
};

class NamesArrayTest : public testing::TestWithParam<NamesCase> {};

TEST_P(NamesArrayTest, CreationRefusesWithTheReason) {
    const NamesCase& c = GetParam();
    // Starts with other text, so the comparison passes only if the call overwrites it.
    char error[16384] = "stale";
    EXPECT_EQ(0u, ApiCreatePathTracer(8, 8, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, c.names,
                                      c.values, 2, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, 0, error));
    EXPECT_STREQ(c.message, error);
}

// ApiUpdateVariables takes no error buffer, so the reason goes to standard output instead, with
// "err: " before it and a newline after it. The whole output is compared, so any additional line
// fails the test.
TEST_P(NamesArrayTest, UpdateRefusesOnTheConsole) {
    const NamesCase& c = GetParam();
    const uint32_t id = createTracer();
    // Starts at 1, so that the 0 checked below must come from the call.
    uint32_t result = 1;
    const std::string console = capturedStdout([&] {
        result = ApiUpdateVariables(id, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, c.names,
                                    c.values, 2, nullptr, nullptr, 0, nullptr, nullptr, 0);
    });
    EXPECT_EQ(0u, result);
    EXPECT_EQ(std::string("err: ") + c.message + "\n", console);
}

// Material set-up reports through the error buffer, as creation does; its console output is
// dropped.
TEST_P(NamesArrayTest, MaterialsRefuseWithTheReason) {
    const NamesCase& c = GetParam();
    const uint32_t id = createTracer();
    char error[16384] = "stale";
    capturedStdout([&] {
        EXPECT_EQ(0u, ApiSetupMaterial(id, kDummy, kDummy, nullptr, nullptr, 0, c.names, c.values, 2, nullptr, nullptr,
                                       0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                       error));
    });
    EXPECT_STREQ(c.message, error);
}

INSTANTIATE_TEST_SUITE_P(Arrays, NamesArrayTest, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Material texture counts --------------------------------------------------------------------

struct TextureCountCase {
    const char* name;
    uint64_t idCount;
    uint32_t textureCount;
    const char* message;
};

// 256 is the last count accepted and 257 the first refused. The id count is 64 bits wide: 1 << 40
// has 32 zero low bits, so cutting it to 32 bits before the check would turn it into 0 and let it
// pass.
const TextureCountCase kTextureCounts[] = {
    {"AtTheLimit", 1, 256, nullptr},
    {"AllOnes", 1, 0xFFFFFFFFu, "Texture count 4294967295 is above the limit of 256."},
    {"JustAbove", 1, 257, "Texture count 257 is above the limit of 256."},
    {"HugeIdCount", uint64_t(1) << 40, 1, "Color texture id count 1099511627776 is above the limit of 256."},
};

class TextureCountTest : public testing::TestWithParam<TextureCountCase> {};

// The first material has no textures and exists only as a target for the update. Creation and
// update must then give the same verdict and the same text for the row's counts.
TEST_P(TextureCountTest, CreationAndUpdateAreBounded) {
    const TextureCountCase& c = GetParam();
    const uint32_t id = createTracer();
    char error[16384] = "";
    const uint32_t material = ApiSetupMaterial(id, kDummy, kDummy, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                               nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                               nullptr, 0, 0, error);
    ASSERT_NE(0u, material) << error;
    // A single id stands behind every idCount, even 1 << 40, so an oversized count has to be
    // refused before the array is read.
    const uint32_t noTexture = 0;
    uint32_t created = 0, updated = 0;
    // Kept apart from `error`, so each call is checked on its own message.
    char updateError[16384] = "";
    capturedStdout([&] {
        created = ApiSetupMaterial(id, kDummy, kDummy, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                   nullptr, nullptr, 0, &noTexture, c.idCount, nullptr, 0, nullptr, 0, nullptr, 0,
                                   c.textureCount, error);
        updated = ApiUpdateMaterial(id, material, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                    nullptr, nullptr, 0, &noTexture, c.idCount, nullptr, 0, nullptr, 0, nullptr, 0,
                                    c.textureCount, updateError);
    });
    if (!c.message) {
        EXPECT_NE(0u, created) << error;
        EXPECT_EQ(1u, updated) << updateError;
        return;
    }
    EXPECT_EQ(0u, created);
    EXPECT_STREQ(c.message, error);
    EXPECT_EQ(0u, updated);
    EXPECT_STREQ(c.message, updateError);
}

INSTANTIATE_TEST_SUITE_P(Counts, TextureCountTest, testing::ValuesIn(kTextureCounts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Camera texture ids -------------------------------------------------------------------------

TEST(CameraTextureIdsTest, OnlyTheTwoCameraTexturesAreReadWhateverTheCount) {
    const uint32_t id = createTracer();
    // Two entries against a claimed count of 1 << 40: the call must succeed without reading past
    // the second. Both are 0, which stands for no texture, so none has to be uploaded first.
    const uint32_t none[2] = {0, 0};
    EXPECT_NE(0u, ApiSetupCamera(id, "camera.cu::__raygen__pinhole", nullptr, nullptr, nullptr, 45.0f, 0.0f, 0.0f,
                                 1.0f, 0.0f, 0.0f, 1.0f, 0, none, uint64_t(1) << 40));
}

}  // namespace
