// An instance on three devices with a private ./cuda folder of program files, for tests of the
// scene setters. Program files hold arbitrary bytes: nothing here builds a module.
#pragma once

#include "programs/ptx_lookup.h"
#include "render/path_tracer.h"

#include <qr7cpu/runtime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace quillray {

class SceneTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("QUILLRAY_CPU_DEVICES", "3", 1);
        m_dir = std::filesystem::temp_directory_path() / ("qr7-scene-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "cuda");
        std::filesystem::current_path(m_dir);
        for (const char* name : {"scene_test_mat.ir", "scene_test_miss.ir"})
            std::ofstream(m_dir / "cuda" / name) << "program text";
        testing::internal::CaptureStdout();
        tracer = std::make_unique<PathTracer>(32, 16, 0, SceneVariables{}, std::vector<uint32_t>{}, 0);
        testing::internal::GetCapturedStdout();
    }

    void TearDown() override {
        tracer.reset();
        for (int device = 0; device < 3; ++device)
            EXPECT_EQ(0u, qr7cpu::liveDeviceBytes(device)) << "device " << device;
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(m_dir);
    }

    std::unique_ptr<PathTracer> tracer;

private:
    std::filesystem::path m_dir;
};

}  // namespace quillray
