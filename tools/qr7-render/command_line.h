// qr7-render's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qr7render {

struct Options {
    std::filesystem::path scene;
    uint32_t width = 640;
    uint32_t height = 400;
    uint32_t samplesPerPixel = 64;
    std::vector<uint32_t> devices;  // empty: every capable device
    std::filesystem::path output = "render.png";
    std::optional<std::filesystem::path> floatOutput;
    std::optional<std::filesystem::path> exrOutput;
    bool quiet = false;
    bool help = false;
};

// Throws a SceneError naming the option at fault.
Options parseCommandLine(int argc, const char* const* argv);
const char* usage();

}  // namespace qr7render
