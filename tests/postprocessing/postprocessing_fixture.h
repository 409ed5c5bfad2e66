// An instance whose launches render an image the test chooses (postprocessing_test_programs.cpp),
// registered so that the exported functions reach it.
#pragma once

#include "api/instance_registry.h"

#include <quillray7/quillray7.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillray {

class PostprocessingFixture : public testing::Test {
public:
    static constexpr uint32_t kWidth = 16;
    static constexpr uint32_t kHeight = 12;

protected:
    // Two devices unless the test asked for others before the first call.
    void SetUp() override {
        setenv("QUILLRAY_CPU_DEVICES", "2", 0);
        id = createInstance();
        tracer = InstanceRegistry::get().find(id);
    }

    void TearDown() override { InstanceRegistry::get().destroy(id); }

    // A registered instance that renders through the test's programs.
    static uint32_t createInstance() {
        testing::internal::CaptureStdout();
        const uint32_t newId =
            InstanceRegistry::get().create(kWidth, kHeight, 0u, SceneVariables{}, std::vector<uint32_t>{}, 0);
        PathTracer& instance = *InstanceRegistry::get().find(newId);
        CameraData camera;
        camera.name = "qr7test_postprocessing.cu::__raygen__checker";
        EXPECT_TRUE(instance.setCurrentCamera(instance.setupCamera(camera), nullptr));
        EXPECT_TRUE(instance.setMissProgram("qr7test_postprocessing.cu::__miss__none"));
        testing::internal::GetCapturedStdout();
        return newId;
    }

    // Pixels with x + y even render `even`, the others `odd`; the albedo is `albedo`. Applying
    // variables restarts the accumulation.
    void showImage(const float3& even, const float3& odd, const float3& albedo = {0.5f, 0.5f, 0.5f},
                   SceneVariables variables = {}) {
        variables.float3s.emplace("bg_color", even);
        variables.float3s.emplace("bad_color", odd);
        variables.float3s.emplace("ambient_color", albedo);
        tracer->applyVariables(variables, VariableMode::Update);
    }

    void showUniform(const float3& colour) { showImage(colour, colour); }

    void launch(uint32_t subframes) { ASSERT_GE(1u, tracer->launch(subframes, 1000)); }

    // The text of a launch that fails.
    std::string launchError(uint32_t subframes) {
        std::vector<char> errorText(16384, 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(0x900u, ApiLaunch(id, subframes, 1000, errorText.data()));
        testing::internal::GetCapturedStdout();
        return errorText.data();
    }

    std::vector<float4> image() {
        const float4* pixels = tracer->outputBuffer().getHostPointer();
        return std::vector<float4>(pixels, pixels + kWidth * kHeight);
    }

    float4 pixel(uint32_t x, uint32_t y) { return tracer->outputBuffer().getHostPointer()[y * kWidth + x]; }

    uint32_t id = 0;
    PathTracer* tracer = nullptr;
};

}  // namespace quillray
