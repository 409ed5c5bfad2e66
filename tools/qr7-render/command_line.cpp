/*
 * Turns the arguments of qr7-render into an Options value in one pass from left to right, starting
 * from the defaults in the header. Option values go through two strict parsers that accept a text
 * only if all of it is a number or a list of numbers; paths are stored as given, without looking
 * at the disk. The first fault ends parsing with a SceneError naming the argument, and a repeated
 * option replaces its earlier value.
 */
#include "command_line.h"

#include "scene_error.h"

#include <charconv>
#include <string_view>

namespace qr7render {

namespace {

// from_chars accepts no leading space and no sign for an unsigned type, and reports a number that
// does not fit. It stops quietly at the first other character, so the end is compared too: "12x",
// "-1", "4294967296" and "0" are all refused.
uint32_t positiveNumber(std::string_view option, std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        throw SceneError(std::string(option), "expected a positive integer, got '" + std::string(text) + "'");
    return value;
}

std::vector<uint32_t> deviceList(std::string_view text) {
    std::vector<uint32_t> devices;
    // The loop also runs when `start` equals the size, so that a trailing comma is noticed: "0,"
    // yields "0" and then an empty item, which is refused, as is an empty text. After the last
    // item of "0,1", `start` is 4, past the size of 3, and the loop ends.
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        uint32_t ordinal = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), ordinal);
        if (item.empty() || error != std::errc() || end != item.data() + item.size())
            throw SceneError("--devices", "expected a comma-separated list of device ordinals, got '" +
                                              std::string(text) + "'");
        devices.push_back(ordinal);
        start = comma + 1;
    }
    return devices;
}

}  // namespace

Options parseCommandLine(int argc, const char* const* argv) {
    Options options;
    bool haveScene = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Returns before the check for a scene, so help needs none; later arguments are not looked
        // at, but a fault before it still throws.
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
        if (argument == "--quiet") {
            options.quiet = true;
            continue;
        }
        // Flags without a value must be handled above this point, because everything else with
        // "--" consumes the next argument, whatever it looks like: "--output --quiet" writes to a
        // file called "--quiet". An unknown option in last place is therefore reported as lacking
        // a value.
        if (argument.starts_with("--")) {
            if (i + 1 >= argc)
                throw SceneError(std::string(argument), "expects a value");
            const std::string_view value = argv[++i];
            if (argument == "--width")
                options.width = positiveNumber(argument, value);
            else if (argument == "--height")
                options.height = positiveNumber(argument, value);
            else if (argument == "--spp")
                options.samplesPerPixel = positiveNumber(argument, value);
            else if (argument == "--devices")
                options.devices = deviceList(value);
            else if (argument == "--output")
                options.output = value;
            else if (argument == "--float")
                options.floatOutput = value;
            else if (argument == "--exr")
                options.exrOutput = value;
            else
                throw SceneError(std::string(argument), "unknown option");
            continue;
        }
        if (haveScene)
            throw SceneError(std::string(argument), "only one scene file can be rendered at a time");
        options.scene = argument;
        haveScene = true;
    }
    if (!haveScene)
        throw SceneError("qr7-render", "no scene file given (see --help)");
    return options;
}

// The defaults in parentheses repeat those of Options and have to be changed together with them.
const char* usage() {
    return "usage: qr7-render SCENE.json [options]\n"
           "  --width N          image width in pixels (640)\n"
           "  --height N         image height in pixels (400)\n"
           "  --spp N            samples per pixel (64)\n"
           "  --devices A,B,...  device ordinals, primary first (default: every capable device)\n"
           "  --output FILE.png  the tone-mapped image (render.png)\n"
           "  --float FILE.pfm   also the float image\n"
           "  --exr FILE.exr     also the float, albedo, normal and hit-position images in one file\n"
           "  --quiet            no progress bar\n";
}

}  // namespace qr7render
