/*
 * Gathers the renderer's float4 images as a list of named channels and passes them to libqr7exr in
 * one call. Nothing is copied on the way: each channel is a pointer into a renderer's buffer with
 * a stride of 4 floats, so those buffers must stay valid until the write returns. An image the
 * renderer does not have adds no channels, while a failed readback, an unexpected size or a failed
 * write throws.
 */
#include "exr_output.h"

#include "scene_error.h"

#include <qr7exr.h>
#include <quillray7/quillray7.h>

#include <vector>

namespace qr7render {

namespace {

using Readback = uint32_t (*)(uint32_t, void**, uint32_t*, char*);

// A float4 image of the renderer, or null when it has none (albedo and normals not gathered).
const float* float4Image(const Tracer& tracer, Readback readback, const char* what) {
    void* pixels = nullptr;
    uint32_t bytes = 0;
    ErrorText error;
    check(readback(tracer.id(), &pixels, &bytes, error) == 1, std::string("reading the ") + what, error);
    // 640 x 400 pixels make 4,096,000 bytes. Starting from a uint64_t keeps the product from
    // wrapping in 32 bits. The exact match matters because the writer steps through the buffer by
    // the tracer's width and height alone.
    const uint64_t expected = uint64_t{tracer.width()} * tracer.height() * 4 * sizeof(float);
    if (!pixels || bytes == 0)
        return nullptr;
    if (bytes != expected)
        throw SceneError("qr7-render", std::string("the ") + what + " has an unexpected size");
    return static_cast<const float*>(pixels);
}

void addLayer(std::vector<Qr7ExrChannel>& channels, const float* image, const std::vector<const char*>& names) {
    if (!image)
        return;
    // Channel k starts k floats into the first pixel. Three names over a float4 image leave its
    // fourth float out.
    for (size_t k = 0; k < names.size(); ++k)
        channels.push_back({names[k], image + k, 4});
}

}  // namespace

void writeExr(const std::filesystem::path& file, const Tracer& tracer) {
    std::vector<Qr7ExrChannel> channels;
    addLayer(channels, float4Image(tracer, ApiGetRawOutputBuffer, "float image"), {"R", "G", "B", "A"});
    addLayer(channels, float4Image(tracer, ApiGetAlbedoBuffer, "albedo image"), {"albedo.R", "albedo.G", "albedo.B"});
    addLayer(channels, float4Image(tracer, ApiGetNormalBuffer, "normal image"), {"normal.X", "normal.Y", "normal.Z"});
    const float* hits = float4Image(tracer, ApiGetHitPosBuffer, "hit-position image");
    addLayer(channels, hits, {"position.X", "position.Y", "position.Z"});
    // The distance shares the hit-position buffer, as the fourth float of each pixel.
    if (hits)
        channels.push_back({"depth.Z", hits + 3, 4});
    char error[512] = {};
    if (qr7exrWrite(file.c_str(), tracer.width(), tracer.height(), channels.data(),
                    static_cast<uint32_t>(channels.size()), error, sizeof error) != 1)
        throw SceneError(file.string(), error);
}

}  // namespace qr7render
