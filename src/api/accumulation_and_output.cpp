// Exported functions for the image size, launches and their accumulation, and the host-visible images.
#include "api/boundary.h"
#include "api/exclusive_call.h"
#include "api/instance_registry.h"

#include <quillray7/quillray7.h>

using namespace quillray;

namespace {

// Clearing both outputs before the instance lookup means a host that ignores a 0 result finds a
// null pointer and size 0 instead of stale values. Either output may be null and is then skipped.
void setNoImage(void** pixels, uint32_t* sizeInBytes) {
    if (pixels)
        *pixels = nullptr;
    if (sizeInBytes)
        *sizeInBytes = 0;
}

}  // namespace

QR7_API uint32_t ApiResize(uint32_t id, uint32_t width, uint32_t height, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        // Built only after the null check, since it binds a reference to the tracer. It throws
        // when another thread is launching, which guardedCall turns into error text and 0; its
        // destructor ends the hold even if resize throws.
        const ExclusiveCall exclusive(*tracer, __func__);
        tracer->resize(width, height);
        return 1u;
    });
}

// The result of launch passes through unchanged. An unknown instance gives 0x500 with the error
// text left cleared, and an exception gives 0x900 with its text.
QR7_API uint32_t ApiLaunch(uint32_t id, uint32_t subframeCount, uint32_t accumulationLimit, char* errorText) {
    return guardedCall(__func__, 0x900u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return tracer ? tracer->launch(subframeCount, accumulationLimit) : 0x500u;
    });
}

// Takes no ExclusiveCall, because that would refuse the call while another thread is launching.
// All bits set marks an unknown instance.
QR7_API uint32_t ApiBreakLaunch(uint32_t id) {
    PathTracer* tracer = InstanceRegistry::get().find(id);
    return tracer ? tracer->breakLaunch() : 0xFFFFFFFFu;
}

// The result is not a plain boolean: 1 and 0 are compile's own answer, but 0x500 (unknown
// instance) and 0x901 (exception) are nonzero too, so a host has to compare with 1.
QR7_API uint32_t ApiCompile(uint32_t id, char* errorText) {
    return guardedCall(__func__, 0x901u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0x500u;
        return tracer->compile() ? 1u : 0u;
    });
}

QR7_API uint32_t ApiClearAccumulation(uint32_t id) {
    PathTracer* tracer = InstanceRegistry::get().find(id);
    if (!tracer)
        return 0;
    tracer->clearAccumulation();
    return 1;
}

QR7_API uint32_t ApiLoadAccumulation(uint32_t id, const float* colourSums, uint32_t sampleCount,
                                     const float* albedoSums, const float* normalSums, const float* hitPositions,
                                     const uint64_t* ids, uint64_t pixelCount, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        const ExclusiveCall exclusive(*tracer, __func__);
        AccumulationSums sums;
        // The flat float arrays are viewed as float4, so element i covers floats 4i to 4i+3;
        // element 2 starts at float 8. Nothing is copied here, so the host's arrays must stay
        // valid until loadAccumulation returns.
        sums.colour = reinterpret_cast<const float4*>(colourSums);
        sums.sampleCount = sampleCount;
        sums.albedo = reinterpret_cast<const float4*>(albedoSums);
        sums.normal = reinterpret_cast<const float4*>(normalSums);
        sums.hitPositions = reinterpret_cast<const float4*>(hitPositions);
        sums.ids = ids;
        sums.pixelCount = pixelCount;
        tracer->loadAccumulation(sums);
        return 1u;
    });
}

QR7_API uint32_t ApiSetReadbackMode(uint32_t id, uint32_t mode) {
    return guardedCall(__func__, 0u, nullptr, ErrorEcho::Prefixed, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        const ExclusiveCall exclusive(*tracer, __func__);
        // An unknown instance, a mode the tracer turns down and an exception all give 0; only the
        // exception also prints a line, starting with "err: ".
        return tracer->setReadbackMode(mode) ? 1u : 0u;
    });
}

QR7_API uint32_t ApiGetOutputBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText) {
    clearErrorText(errorText);
    setNoImage(pixels, sizeInBytes);
    PathTracer* tracer = InstanceRegistry::get().find(id);
    if (!tracer)
        return 0;
    if (pixels)
        *pixels = tracer->readback().hostPointer();
    if (sizeInBytes)
        *sizeInBytes = tracer->readback().byteSize();
    return 1;
}

QR7_API uint32_t ApiGetOutputBuffer2(uint32_t id, uint32_t mode, void** pixels, uint32_t* sizeInBytes,
                                     char* errorText) {
    // Done outside guardedCall, so the outputs are already null and 0 if the readback throws.
    setNoImage(pixels, sizeInBytes);
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        void* host = tracer->readbackOnDemand(mode);
        if (pixels)
            *pixels = host;
        // Asked for after readbackOnDemand, so the size belongs to the state that call left.
        // Without an on-demand buffer the size is 0 and the function still returns 1, so a host
        // should check the size as well.
        if (sizeInBytes)
            *sizeInBytes = tracer->onDemandReadback() ? tracer->onDemandReadback()->byteSize() : 0u;
        return 1u;
    });
}

QR7_API uint64_t ApiReadbackCudaPtr(uint32_t id, char* errorText) {
    clearErrorText(errorText);
    PathTracer* tracer = InstanceRegistry::get().find(id);
    return tracer ? reinterpret_cast<uint64_t>(tracer->readback().devicePointer()) : 0;
}

QR7_API uint32_t ApiGetRawOutputBuffer(uint32_t id, void** pixels, uint32_t* sizeInBytes, char* errorText) {
    clearErrorText(errorText);
    setNoImage(pixels, sizeInBytes);
    PathTracer* tracer = InstanceRegistry::get().find(id);
    if (!tracer)
        return 0;
    CUDAOutputBuffer<float4>& image = tracer->outputBuffer();
    if (pixels)
        *pixels = image.getHostPointer();
    // Four floats make 16 bytes a pixel: 1920 x 1080 gives 33,177,600 bytes.
    if (sizeInBytes)
        *sizeInBytes = uint32_t(image.width()) * uint32_t(image.height()) * 16u;
    return 1;
}
