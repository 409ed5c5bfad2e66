// Exported functions for textures.
#include "api/boundary.h"
#include "api/instance_registry.h"

#include <quillray7/quillray7.h>

using namespace quillray;

QR7_API uint32_t ApiSetupTexture(uint32_t id, uint32_t width, uint32_t height, uint32_t bitsPerChannel,
                                 uint32_t channels, int32_t addressMode, const void* data, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Prefixed, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        // Callers can see two failure values: 0xFFFFFFFF for an unknown instance, and the 0 handed
        // to guardedCall for a failure inside setupTexture.
        if (!tracer)
            return 0xFFFFFFFFu;
        return tracer->setupTexture(width, height, bitsPerChannel, channels, addressMode, data);
    });
}

QR7_API uint32_t ApiUpdateTexture(uint32_t id, uint32_t textureId, uint32_t width, uint32_t height, const void* data,
                                  char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Prefixed, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        // Bit depth, channel count and address mode are not parameters here, so this call cannot
        // change them. An unknown instance and a false result from updateTexture both give 0.
        return tracer && tracer->updateTexture(textureId, width, height, data) ? 1u : 0u;
    });
}
