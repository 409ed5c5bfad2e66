// The scene setters through the exported interface: results, console lines and error texts.
#include "api_helpers.h"

#include <quillray7/records.h>

#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qr7test::capturedStdout;
using qr7test::createTracer;

// Program names have the form source file, "::", function; the tests below break one part at a
// time.
constexpr const char* kDummy = "dummy7_chit.cu::__closesthit__dummy";

// Varies only the radiance program, the colour texture ids and the texture count; the second
// program is fixed to kDummy, so a failure comes from the arguments given here. Returns the
// material id, or 0 on failure.
uint32_t setupMaterial(uint32_t id, const char* radiance, char* error, const uint32_t* colorIds = nullptr,
                       uint64_t colorCount = 0, uint32_t texCount = 0) {
    return ApiSetupMaterial(id, radiance, kDummy, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                            nullptr, nullptr, 0, colorIds, colorCount, nullptr, 0, nullptr, 0, nullptr, 0, texCount,
                            error);
}

TEST(SceneApiTest, FirstMaterialOfTheFirstInstanceFollowsThePlaceholder) {
    const uint32_t id = createTracer();
    ASSERT_NE(0u, id);
    // Starts with text in the buffer, so the empty string expected below shows that a successful
    // call clears it.
    char error[16384] = "stale";
    EXPECT_EQ(2u, setupMaterial(id, kDummy, error));
    EXPECT_STREQ("", error);
    EXPECT_EQ(0u, setupMaterial(id + 1, kDummy, error)) << "unknown instance";
    EXPECT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
}

TEST(SceneApiTest, MaterialFailuresArePrintedAndCopied) {
    const uint32_t id = createTracer();
    char error[16384];
    // Without the "::" the name is refused. The console line is the same text as the error buffer
    // plus a newline.
    std::string console = capturedStdout([&] { EXPECT_EQ(0u, setupMaterial(id, "no_separator.cu", error)); });
    EXPECT_STREQ("Radiance program name not valid.", error);
    EXPECT_EQ("Radiance program name not valid.\n", console);

    // No texture was set up on this instance, so the id cannot be found although the program names
    // are valid.
    const uint32_t missing = 77;
    console = capturedStdout([&] { EXPECT_EQ(0u, setupMaterial(id, kDummy, error, &missing, 1, 1)); });
    EXPECT_STREQ("Base color texture not found.", error);
    EXPECT_EQ(4u, setupMaterial(id, kDummy, error)) << "the failed creations consumed ids 2 and 3";
}

TEST(SceneApiTest, TextureResults) {
    const uint32_t id = createTracer();
    // Sixteen bytes cover the largest image passed below: 2 x 2 pixels of four 8-bit channels.
    const unsigned char pixels[16] = {};
    char error[256] = "stale";
    // An unknown instance gives 0xFFFFFFFF, while a failed setup on a known instance gives 0; a
    // caller has to check for both.
    EXPECT_EQ(0xFFFFFFFFu, ApiSetupTexture(id + 1, 1, 1, 8, 4, 0, pixels, error));
    std::string console;
    console = capturedStdout([&] { EXPECT_EQ(0u, ApiSetupTexture(id, 1, 1, 8, 3, 0, pixels, error)); });
    EXPECT_EQ("Unsupported channels in the texture source.\n", console);
    EXPECT_STREQ("", error) << "reported on the console only";
    const uint32_t texture = ApiSetupTexture(id, 2, 2, 8, 4, 1, pixels, error);
    EXPECT_EQ(2u, texture) << "the failed setup consumed id 1";
    EXPECT_EQ(1u, ApiUpdateTexture(id, texture, 2, 2, pixels, error));
    // Only ids 1 and 2 have been handed out, so texture + 5 = 7 does not exist.
    EXPECT_EQ(0u, ApiUpdateTexture(id, texture + 5, 2, 2, pixels, error));
    EXPECT_EQ(0u, ApiUpdateTexture(id + 1, texture, 2, 2, pixels, error));
}

TEST(SceneApiTest, LightsMissProgramAndBackground) {
    const uint32_t id = createTracer();
    std::vector<quillray::LightData> lights(2);
    EXPECT_EQ(1u, ApiSetupLights(id, lights.data(), 2));
    // The same valid lights are passed again, so the 0 can only come from the instance id.
    EXPECT_EQ(0u, ApiSetupLights(id + 1, lights.data(), 2));

    char error[16384];
    // The separator is there but no function name follows it, which is refused as well.
    EXPECT_EQ(0u, ApiSetMissProgram(id, "dummy7_chit.cu::", error));
    EXPECT_EQ(1u, ApiSetMissProgram(id, "dummy7_chit.cu::__miss__any", error));
    // This name is well formed, but its source file cannot be found, so the failure comes from
    // loading the program.
    const std::string console = capturedStdout([&] { EXPECT_EQ(0u, ApiSetMissProgram(id, "absent.cu::m", error)); });
    EXPECT_EQ(std::string(error) + "\n", console);
    EXPECT_NE(std::string::npos, console.find("Need .ir, .ptx or .cu source file (absent.cu)."));

    // This setter takes no error buffer, so its message reaches the caller only on the console,
    // with an "err: " prefix.
    EXPECT_EQ("err: Background texture not found.\n",
              capturedStdout([&] { EXPECT_EQ(0u, ApiSetBackgroundTexture(id, 0)); }));
    EXPECT_EQ(0u, ApiSetBackgroundTexture(id + 1, 0));
}

TEST(SceneApiTest, UpdateVariablesResults) {
    const uint32_t id = createTracer();
    // Names and values are parallel arrays sharing one count; float variables go in the fourth
    // group of arguments.
    const char* names[] = {"scene_epsilon"};
    const float values[] = {0.5f};
    EXPECT_EQ(1u, ApiUpdateVariables(id, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, names, values,
                                     1, nullptr, nullptr, 0, nullptr, nullptr, 0));
    EXPECT_EQ(0u, ApiUpdateVariables(id + 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, names,
                                     values, 1, nullptr, nullptr, 0, nullptr, nullptr, 0));
}

TEST(SceneApiTest, DestroyingAnInstanceWithTexturesAndMaterialsReleasesEveryDevice) {
    // Must precede createTracer and match the three devices that both loops below visit.
    setenv("QUILLRAY_CPU_DEVICES", "3", 1);
    const uint32_t id = createTracer();
    const std::vector<unsigned char> pixels(64 * 64 * 4, 9);
    std::vector<uint32_t> textures;
    for (int i = 0; i < 3; ++i)
        textures.push_back(ApiSetupTexture(id, 64, 64, 8, 4, 0, pixels.data(), nullptr));
    char error[16384];
    ASSERT_NE(0u, setupMaterial(id, kDummy, error, textures.data(), textures.size(), 4)) << error;
    std::vector<quillray::LightData> lights(3);
    ApiSetupLights(id, lights.data(), 3);
    // More than 64 x 64 x 4 = 16 384 bytes, the pixels of one texture, must be live on each
    // device, so the zeros after destruction prove a real release.
    for (int device = 0; device < 3; ++device)
        EXPECT_GT(qr7cpu::liveDeviceBytes(device), 64u * 64 * 4) << device;
    ASSERT_EQ(1u, ApiDestroyPathTracer(id, nullptr));
    for (int device = 0; device < 3; ++device)
        EXPECT_EQ(0u, qr7cpu::liveDeviceBytes(device)) << device;
}

}  // namespace
