// Exported functions for the post-processing chain and its settings.
#include "api/boundary.h"
#include "api/instance_registry.h"

#include <quillray7/quillray7.h>

using namespace quillray;

namespace {

// None of these functions has an error buffer: a failure is written to standard output
// ("err: " and its text) and the setters return 0.
template <class Work>
uint32_t withInstance(const char* function, uint32_t id, Work&& work) noexcept {
    // The exported function's name comes in as a parameter because __func__ evaluated here would
    // give the name of this helper.
    return guardedCall(function, 0u, nullptr, ErrorEcho::Prefixed, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        // Whatever work returns is dropped. A result of 1 means that the instance was found and
        // work did not throw.
        work(*tracer);
        return 1u;
    });
}

// The texture setters below differ only in the slot they pass, so a change to lookup or failure
// handling here reaches them all.
uint32_t setTexture(const char* function, uint32_t id, PostprocessingTexture slot, uint32_t textureId) noexcept {
    return withInstance(function, id,
                        [&](PathTracer& tracer) { tracer.setPostprocessingTexture(slot, textureId); });
}

// Reads exactly three floats and does not test for null; callers must do that first, as
// ApiSetPostprocLevels does.
qr7cpu::float3 float3At(const float* values) { return {values[0], values[1], values[2]}; }

}  // namespace

// The void functions discard the 0 or 1 from withInstance. An unknown id throws nothing, so the
// caller gets no sign that the call had no effect.
QR7_API void ApiAddPostprocessing(uint32_t id, uint32_t kind) {
    withInstance(__func__, id, [&](PathTracer& tracer) { tracer.addPostprocessing(kind); });
}

QR7_API void ApiSetPostprocGamma(uint32_t id, float gamma, float exposure) {
    withInstance(__func__, id, [&](PathTracer& tracer) { tracer.setPostprocessingGamma(gamma, exposure); });
}

QR7_API void ApiSetPostprocLevels(uint32_t id, const float* low, const float* high) {
    withInstance(__func__, id, [&](PathTracer& tracer) {
        // A null pointer keeps the present value of that bound. With low null and high pointing to
        // {1, 1, 1}, levels_low is passed back as it was and only levels_high changes. The current
        // values have to be read from the instance because the setter takes both bounds together.
        const PostprocessingParams& current = tracer.postprocessingParams();
        tracer.setPostprocessingLevels(low ? float3At(low) : current.levels_low,
                                       high ? float3At(high) : current.levels_high);
    });
}

QR7_API uint32_t ApiSetPostprocTonemapGrayTexture(uint32_t id, uint32_t textureId) {
    return setTexture(__func__, id, PostprocessingTexture::TonemapGray, textureId);
}

QR7_API uint32_t ApiSetPostprocTonemapRedTexture(uint32_t id, uint32_t textureId) {
    return setTexture(__func__, id, PostprocessingTexture::TonemapRed, textureId);
}

QR7_API uint32_t ApiSetPostprocTonemapGreenTexture(uint32_t id, uint32_t textureId) {
    return setTexture(__func__, id, PostprocessingTexture::TonemapGreen, textureId);
}

QR7_API uint32_t ApiSetPostprocTonemapBlueTexture(uint32_t id, uint32_t textureId) {
    return setTexture(__func__, id, PostprocessingTexture::TonemapBlue, textureId);
}

QR7_API uint32_t ApiSetPostprocAddTexture(uint32_t id, uint32_t textureId) {
    return setTexture(__func__, id, PostprocessingTexture::OverlayAdd, textureId);
}

QR7_API uint32_t ApiSetPostprocMulTexture(uint32_t id, uint32_t textureId) {
    return setTexture(__func__, id, PostprocessingTexture::OverlayMul, textureId);
}

QR7_API void ApiSetPostprocDenoiser(uint32_t id, uint32_t kind, float blend) {
    withInstance(__func__, id, [&](PathTracer& tracer) { tracer.setPostprocessingDenoiser(kind, blend); });
}
