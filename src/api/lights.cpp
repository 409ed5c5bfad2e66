// Exported functions for the lights, the miss program and the background.
#include "api/boundary.h"
#include "api/instance_registry.h"

#include <quillray7/quillray7.h>

using namespace quillray;

QR7_API uint32_t ApiSetupLights(uint32_t id, const void* lights, uint32_t count) {
    return containedCall(__func__, 0u, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        // The cast is unchecked: the caller's memory must hold count consecutive elements laid out
        // as LightData. The count is in elements, not bytes.
        tracer->setupLights(static_cast<const LightData*>(lights), count);
        return 1u;
    });
}

QR7_API uint32_t ApiSetMissProgram(uint32_t id, const char* name, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        // A null name is passed on as an empty string, so setMissProgram never receives a null
        // pointer. The result is 0 both for an unknown instance and when setMissProgram returns
        // false.
        return tracer && tracer->setMissProgram(name ? name : "") ? 1u : 0u;
    });
}

QR7_API uint32_t ApiSetBackgroundTexture(uint32_t id, uint32_t textureId) {
    // No error buffer: a missing texture is reported on standard output.
    return guardedCall(__func__, 0u, nullptr, ErrorEcho::Prefixed, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        tracer->setBackgroundTexture(textureId);
        return 1u;
    });
}
