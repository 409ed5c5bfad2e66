// Exported functions for triangle meshes, curves, custom primitives and their buffers and settings.
#include "api/boundary.h"
#include "api/exclusive_call.h"
#include "api/instance_registry.h"

#include <quillray7/quillray7.h>

#include <map>
#include <string>

using namespace quillray;

namespace {

// Failure value of the three setup functions, which otherwise return what the tracer's create call
// gives; the remaining functions here answer 1 or 0.
constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;

// Pair i of the two arrays; a repeated buffer id keeps its last size.
BufferDeclaration declarationOf(const uint32_t* bufferIds, const uint32_t* elementSizes, uint32_t count) {
    // If either array is null the declaration stays empty, whatever the count says, and the create
    // call still runs with it.
    BufferDeclaration declaration;
    if (!bufferIds || !elementSizes)
        return declaration;
    // Assignment overwrites, so ids 3, 5, 3 with sizes 12, 4, 16 end as 3 with 16 and 5 with 4.
    for (uint32_t i = 0; i < count; ++i)
        declaration[bufferIds[i]] = elementSizes[i];
    return declaration;
}

// Pair i of the two arrays; a repeated buffer id keeps its first pointer.
std::map<uint64_t, const void*> buffersOf(const uint32_t* bufferIds, const void* const* data, uint32_t count) {
    std::map<uint64_t, const void*> buffers;
    if (!bufferIds || !data)
        return buffers;
    // try_emplace leaves an existing entry alone, the reverse of declarationOf: ids 3, 3 with
    // pointers a, b keep a. Only the pointers are stored, and a null one is stored like the
    // others, so the host's data must outlive the upload call.
    for (uint32_t i = 0; i < count; ++i)
        buffers.try_emplace(bufferIds[i], data[i]);
    return buffers;
}

// Callers pass `tracer && ...`, so an unknown instance and a refusal by the tracer both become 0.
// The short circuit keeps a null tracer from being used.
uint32_t asResult(bool done) { return done ? 1u : 0u; }

}  // namespace

// Both an unknown instance and an exception give kNoGeometry, but only the exception leaves error
// text and an "err: " line on standard output. Both arrays need bufferCount entries unless one of
// them is null.
QR7_API uint32_t ApiSetupTrianglesGeometry(uint32_t id, uint32_t kind, const uint32_t* bufferIds,
                                           const uint32_t* elementSizes, uint32_t bufferCount, uint32_t materialId,
                                           char* errorText) {
    return guardedCall(__func__, kNoGeometry, errorText, ErrorEcho::Prefixed, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return kNoGeometry;
        return tracer->createTriangles(kind, declarationOf(bufferIds, elementSizes, bufferCount), materialId);
    });
}

// A result of 0 with empty error text means an unknown instance or a false result from the tracer;
// an exception brings its message along.
QR7_API uint32_t ApiUploadGeometryMeshFaces(uint32_t id, uint32_t geometryId, const void* vertices,
                                            uint32_t vertexCount, const void* faces, uint32_t faceCount,
                                            char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return asResult(tracer && tracer->uploadMeshFaces(geometryId, vertices, vertexCount, faces, faceCount));
    });
}

QR7_API uint32_t ApiUploadGeometryMeshNormals(uint32_t id, uint32_t geometryId, const void* first, uint32_t firstCount,
                                              const void* second, uint32_t secondCount, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        // The 3 is all that separates this call from the one in ApiUploadGeometryMeshTexCoords,
        // which passes 5 to the same method. Mixing them up would still compile.
        return asResult(tracer && tracer->uploadMeshAttributes(geometryId, 3, first, firstCount, second, secondCount));
    });
}

QR7_API uint32_t ApiUploadGeometryMeshTexCoords(uint32_t id, uint32_t geometryId, const void* first,
                                                uint32_t firstCount, const void* second, uint32_t secondCount,
                                                char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        // Same route as the normals, told apart by the 5. Each pointer travels with its own count,
        // so keep the pairs together when changing the argument order.
        return asResult(tracer && tracer->uploadMeshAttributes(geometryId, 5, first, firstCount, second, secondCount));
    });
}

QR7_API uint32_t ApiSetupBSplinesGeometry(uint32_t id, uint32_t kind, const uint32_t* bufferIds,
                                          const uint32_t* elementSizes, uint32_t bufferCount, uint32_t materialId,
                                          char* errorText) {
    return guardedCall(__func__, kNoGeometry, errorText, ErrorEcho::Prefixed, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return kNoGeometry;
        // Takes the same declaration path as the triangles, so a repeated buffer id keeps its last
        // size here too.
        return tracer->createBSplines(kind, declarationOf(bufferIds, elementSizes, bufferCount), materialId);
    });
}

QR7_API uint32_t ApiUploadGeometryBSplineIdx(uint32_t id, uint32_t geometryId, const void* indices,
                                             uint32_t indexCount, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return asResult(tracer && tracer->uploadBSplineIndices(geometryId, indices, indexCount));
    });
}

QR7_API uint32_t ApiSetupPrimitivesGeometry(uint32_t id, uint32_t kind, const char* intersectionProgram,
                                            const uint32_t* bufferIds, const uint32_t* elementSizes,
                                            uint32_t bufferCount, uint32_t materialId, char* errorText) {
    return guardedCall(__func__, kNoGeometry, errorText, ErrorEcho::Prefixed, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return kNoGeometry;
        // A null program name becomes an empty string, so createPrimitives is not handed a null
        // pointer from here; what to do with an empty name is left to it.
        return tracer->createPrimitives(kind, intersectionProgram ? intersectionProgram : "",
                                        declarationOf(bufferIds, elementSizes, bufferCount), materialId);
    });
}

// The two counts differ in role: bufferCount is the length of bufferIds and data and is used up by
// buffersOf, while count goes on to the tracer untouched.
QR7_API uint32_t ApiUploadGeometryBuffers(uint32_t id, uint32_t geometryId, uint32_t count, const uint32_t* bufferIds,
                                          const void* const* data, uint32_t bufferCount, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return asResult(tracer &&
                        tracer->uploadGeometryBuffers(geometryId, count, buffersOf(bufferIds, data, bufferCount)));
    });
}

// The third argument is ignored but keeps its place in the exported signature, so existing callers
// still line up. No size is passed for data, so the host has to make it large enough for the
// buffer.
QR7_API uint32_t ApiDownloadGeometryBuffer(uint32_t id, uint32_t geometryId, uint32_t /*unused*/, uint32_t bufferId,
                                           void* data, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return asResult(tracer && tracer->downloadGeometryBuffer(geometryId, bufferId, data));
    });
}

QR7_API uint32_t ApiFreeGeometryBuffer(uint32_t id, uint32_t geometryId, uint32_t bufferId) {
    // No error buffer: a failure is reported on standard output.
    return guardedCall(__func__, 0u, nullptr, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        // Freeing needs the exclusive hold, which the upload functions here do not take. During a
        // launch on another thread the constructor throws, and the call gives 0 before anything is
        // freed.
        const ExclusiveCall exclusive(*tracer, __func__);
        return asResult(tracer->freeGeometryBuffer(geometryId, bufferId));
    });
}

// Uses containedCall because there is no error buffer: an exception is reported on standard error,
// not on standard output as in ApiFreeGeometryBuffer, and gives 0.
QR7_API uint32_t ApiSetupConstColor(uint32_t id, uint32_t geometryId, QR7Float3 color) {
    return containedCall(__func__, 0u, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return asResult(tracer && tracer->setGeometryConstColor(geometryId, float3{color.x, color.y, color.z}));
    });
}

QR7_API uint32_t ApiSetupGeometryMaterial(uint32_t id, uint32_t geometryId, uint32_t materialId) {
    return containedCall(__func__, 0u, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return asResult(tracer && tracer->setGeometryMaterial(geometryId, materialId));
    });
}

// The ids are handed on unchecked, so an unknown geometry or texture is for setDisplacementTexture
// to judge; its false becomes 0.
QR7_API uint32_t ApiSetupDisplacementTexture(uint32_t id, uint32_t geometryId, uint32_t textureId) {
    return containedCall(__func__, 0u, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        return asResult(tracer && tracer->setDisplacementTexture(geometryId, textureId));
    });
}

QR7_API uint32_t ApiDeleteGeometry(uint32_t id, uint32_t geometryId, char* errorText) {
    // Deletion reports nothing but a refusal during a launch on another thread.
    return guardedCall(__func__, 0u, errorText, ErrorEcho::None, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        const ExclusiveCall exclusive(*tracer, __func__);
        // The result is computed while the hold is still in place; the guard is released only as
        // the lambda returns. A geometry the tracer does not delete gives 0 without text.
        return asResult(tracer->deleteGeometry(geometryId));
    });
}
