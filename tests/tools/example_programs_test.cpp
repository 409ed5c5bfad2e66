// The example host programs and scenes we ship, run as a user runs them: qr7-devices lists the
// devices and renders on them; qr7-demo writes its picture and refuses a bad sample count; every
// scene of the gallery renders with qr7-render.
#include "png_image.h"

#include "program_run.h"
#include "temporary_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testing::HasSubstr;

TEST(ExamplePrograms, DevicesListsTheDevicesAndTheInstanceOnThem) {
    TemporaryDirectory directory;
    const ProgramRun run = runProgram(directory, "QUILLRAY_CPU_DEVICES=2 " QR7_DEVICES_EXECUTABLE);
    ASSERT_EQ(0, run.status) << run.errors;
    EXPECT_THAT(run.output, HasSubstr("device 1: compute capability 8.6"));
    EXPECT_THAT(run.output, HasSubstr("renders on CUDA ordinals: 0 1 (primary 0)"));
}

TEST(ExamplePrograms, DemoWritesItsPicture) {
    TemporaryDirectory directory;
    const auto png = directory.path() / "demo.png";
    const ProgramRun run = runProgram(directory, std::string(QR7_DEMO_EXECUTABLE) + " " + png.string() + " 2");
    ASSERT_EQ(0, run.status) << run.errors;
    EXPECT_THAT(run.output, HasSubstr("(640x400, 2 samples per pixel)"));
    const qr7render::PngImage image = qr7render::readPng(png);
    EXPECT_EQ(640u, image.width);
    EXPECT_EQ(400u, image.height);
    const auto [darkest, brightest] = std::minmax_element(image.pixels.begin(), image.pixels.end());
    EXPECT_GT(*brightest - *darkest, 64) << "the picture is (nearly) uniform";
}

TEST(ExamplePrograms, DemoRefusesASampleCountThatIsNoPositiveNumber) {
    TemporaryDirectory directory;
    for (const char* samples : {"0", "many", "-3", "5x"}) {
        const auto png = directory.path() / "demo.png";
        const ProgramRun run = runProgram(directory, std::string(QR7_DEMO_EXECUTABLE) + " " + png.string() + " " + samples);
        EXPECT_EQ(2, run.status) << samples;
        EXPECT_THAT(run.errors, HasSubstr("usage: qr7-demo")) << samples;
        EXPECT_FALSE(std::filesystem::exists(png)) << samples;
    }
}

// A scene that refers to a program, texture or field that is gone fails here, in a tiny render.
TEST(ExamplePrograms, EveryGallerySceneRenders) {
    TemporaryDirectory directory;
    int scenes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QR7_GALLERY_DIRECTORY)) {
        if (entry.path().extension() != ".json")
            continue;
        ++scenes;
        const auto png = directory.path() / (entry.path().stem().string() + ".png");
        const ProgramRun run = runProgram(directory, std::string(QR7_RENDER_EXECUTABLE) + " " + entry.path().string() +
                                                         " --width 16 --height 12 --spp 1 --quiet --output " +
                                                         png.string());
        EXPECT_EQ(0, run.status) << entry.path() << ": " << run.errors;
        EXPECT_TRUE(std::filesystem::exists(png)) << entry.path();
    }
    EXPECT_GT(scenes, 0) << "no scene in " << QR7_GALLERY_DIRECTORY;
}

}  // namespace
