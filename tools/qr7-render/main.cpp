// qr7-render: renders a JSON scene file (docs/scene-files.md) to a PNG image and, on request, a
// float image.
//
//     qr7-render scene.json [--width N] [--height N] [--spp N] [--devices 0,1] [--output out.png]
//                           [--float out.pfm] [--exr out.exr] [--quiet]
#include "command_line.h"
#include "exr_output.h"
#include "pfm_writer.h"
#include "png_image.h"
#include "progress_bar.h"
#include "render_loop.h"
#include "scene_builder.h"
#include "scene_document.h"
#include "scene_error.h"
#include "tracer.h"

#include <quillray7/quillray7.h>
#include <quillray7/quillray7_host.h>

#include <cstdio>
#include <vector>

namespace qr7render {

namespace {

// The library hands back a pointer and a byte count for each image, and the count must match the
// tracer's size before the pixels are read. At 1920 x 1080 that is 2073600 pixels: 8294400 bytes
// at 4 per pixel, and 33177600 at 16, four floats each. `pixels` is reused for the float image, so
// the PNG has to be written before the second call.
void saveImages(const Tracer& tracer, const Options& options) {
    void* pixels = nullptr;
    uint32_t bytes = 0;
    ErrorText error;
    const uint32_t pixelCount = tracer.width() * tracer.height();
    check(ApiGetOutputBuffer(tracer.id(), &pixels, &bytes, error) == 1 && bytes == pixelCount * 4u,
          "reading the image", error);
    writePng(options.output, tracer.width(), tracer.height(), static_cast<const uint8_t*>(pixels));
    if (options.exrOutput)
        writeExr(*options.exrOutput, tracer);
    if (!options.floatOutput)
        return;
    check(ApiGetRawOutputBuffer(tracer.id(), &pixels, &bytes, error) == 1 && bytes == pixelCount * 16u,
          "reading the float image", error);
    writePfm(*options.floatOutput, tracer.width(), tracer.height(), static_cast<const float*>(pixels));
}

// The scene is loaded before a device is looked for, so a mistake in it is reported even on a
// machine without one.
void run(const Options& options) {
    const std::vector<SceneDocument> documents = loadScene(options.scene);
    qr7UseLibraryDirectory();
    qr7IgnoreWorkingDirectoryPrograms();
    if (ApiGetDeviceCount() < 1)
        throw SceneError("qr7-render", "no usable device");
    const Tracer tracer(options.width, options.height, options.devices);
    buildScene(tracer, documents);
    // Switched on before render(), so that the samples are taken with both states set.
    if (options.exrOutput) {  // the file holds the guides too
        ApiSetSaveAlbedoState(tracer.id(), 1);
        ApiSetSaveNormalsState(tracer.id(), 1);
    }
    // The cast comes before the product, which is then taken in 64 bits: 65536 x 65536 pixels
    // would not fit in 32.
    ProgressBar progress(options.samplesPerPixel, uint64_t(options.width) * options.height, !options.quiet);
    render(tracer, options.samplesPerPixel, progress);
    saveImages(tracer, options);
    if (!options.quiet)
        std::fprintf(stderr, "wrote %s\n", std::filesystem::absolute(options.output).c_str());
}

}  // namespace

}  // namespace qr7render

// Parsing the command line sits inside the try as well, so its exceptions also end as one line on
// stderr and exit status 1. Help returns before run() and needs neither a scene nor a device.
int main(int argc, char** argv) {
    try {
        const qr7render::Options options = qr7render::parseCommandLine(argc, argv);
        if (options.help) {
            std::fputs(qr7render::usage(), stdout);
            return 0;
        }
        qr7render::run(options);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "qr7-render: %s\n", qr7render::printableLine(failure.what()).c_str());
        return 1;
    }
}
