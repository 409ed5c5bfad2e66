// Exported functions for the auxiliary images (albedo, normals, hit positions, ids) and picking.
#include "api/boundary.h"
#include "api/instance_registry.h"

#include <quillray7/quillray7.h>

using namespace quillray;

namespace {

// Hands out a buffer's own memory; `minWidth` 2 leaves 1-pixel placeholders out.
template <class Pixel>
uint32_t handOut(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText,
                 CUDAOutputBuffer<Pixel>& (PathTracer::*buffer)(), int minWidth = 0) {
    // Text and outputs are reset before the lookup, so an unknown instance leaves no old pointer
    // or size behind.
    clearErrorText(errorText);
    if (pixels)
        *pixels = nullptr;
    if (sizeInBytes)
        *sizeInBytes = 0;
    PathTracer* tracer = InstanceRegistry::get().find(id);
    if (!tracer)
        return 0;
    // The member pointer selects the buffer and also fixes Pixel, so the byte size below follows
    // the buffer's own element type.
    CUDAOutputBuffer<Pixel>& image = (tracer->*buffer)();
    // A held-back placeholder still counts as success: the result is 1 with a null pointer and
    // size 0. With minWidth 2 a width of 1 stops here; the default 0 lets that width through.
    if (image.width() < minWidth)
        return 1;
    if (pixels)
        *pixels = image.getHostPointer();
    // Width times height times element size: 640 x 480 with 16-byte elements gives 4,915,200.
    if (sizeInBytes)
        *sizeInBytes = uint32_t(image.width()) * uint32_t(image.height()) * uint32_t(sizeof(Pixel));
    return 1;
}

}  // namespace

QR7_API uint32_t ApiGetIdBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText) {
    return handOut(id, pixels, sizeInBytes, errorText, &PathTracer::idBuffer);
}

QR7_API uint32_t ApiGetHitPosBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText) {
    return handOut(id, pixels, sizeInBytes, errorText, &PathTracer::hitPosBuffer);
}

QR7_API uint32_t ApiGetAlbedoBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText) {
    return handOut(id, pixels, sizeInBytes, errorText, &PathTracer::albedoBuffer, 2);
}

QR7_API uint32_t ApiGetNormalBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText) {
    return handOut(id, pixels, sizeInBytes, errorText, &PathTracer::normalBuffer, 2);
}

// Any nonzero byte turns saving on. With no error buffer, the text of a sutil::Exception goes to
// standard output only.
QR7_API uint32_t ApiSetSaveAlbedoState(uint32_t id, uint8_t save) {
    return guardedCall(__func__, 0u, nullptr, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        tracer->setSaveAlbedo(save != 0);
        return 1u;
    });
}

QR7_API uint32_t ApiSetSaveNormalsState(uint32_t id, uint8_t save) {
    return guardedCall(__func__, 0u, nullptr, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        tracer->setSaveNormals(save != 0);
        return 1u;
    });
}

// The host must provide room for four values. An unknown instance leaves them untouched, while a
// failed read sets all four to zero, so presetting them tells the two apart.
QR7_API void ApiReadGeomIdAtPoint(uint32_t id, uint32_t x, uint32_t y, uint32_t* out) {
    PathTracer* tracer = InstanceRegistry::get().find(id);
    if (!tracer || !out)
        return;
    if (!tracer->readGeomIdAtPoint(x, y, out))
        out[0] = out[1] = out[2] = out[3] = 0;
}

// Follows the same contract as ApiReadGeomIdAtPoint, with four floats: zeros after a failed read,
// no write at all for an unknown instance.
QR7_API void ApiReadHitPosAtPoint(uint32_t id, uint32_t x, uint32_t y, float* out) {
    PathTracer* tracer = InstanceRegistry::get().find(id);
    if (!tracer || !out)
        return;
    if (!tracer->readHitPosAtPoint(x, y, out))
        out[0] = out[1] = out[2] = out[3] = 0.0f;
}
