// The instance's geometries: one id, a copy on every device. Every operation changes the devices
// in turn, raises the compile flags its change needs and restarts the accumulation.
#include "foundation/exception.h"
#include "geometry/buffer_layout.h"
#include "geometry/device_geometries.h"
#include "geometry/index_ranges.h"
#include "geometry/rebuild_rule.h"
#include "render/path_tracer.h"

#include <iostream>

namespace quillray {
namespace {

// Geometry ids are process-wide; id 0 is every device's placeholder.
uint32_t g_lastGeometryId = 0;

// Has the "file::entry" form that GeometryPrimitives splits in its constructor, which throws on a
// name it cannot split.
constexpr const char* kPlaceholderIntersection = "dummy7_isec.cu::__intersection__dummy";

}  // namespace

// Shared by the three create methods: `geometries` selects the per-device map to fill, and `extra`
// carries constructor arguments that only some geometry classes take. The same id is used on every
// device, which lets later calls find all the copies with one number.
template <class Geometry, class... Extra>
uint32_t PathTracer::createGeometry(std::map<uint32_t, Geometry> DeviceState::*geometries, uint32_t kind,
                                    const BufferDeclaration& declaration, uint32_t materialId,
                                    const Extra&... extra) {
    // Rejected before anything is written, the id counter included.
    for (const auto& [bufferId, elementSize] : declaration)
        checkBufferId(bufferId);
    // Incremented before use, so the first geometry created gets id 1 and id 0 stays with the
    // placeholders.
    const uint32_t id = ++g_lastGeometryId;
    for (DeviceState& state : m_states) {
        if (!state.materials.count(materialId))
            throw sutil::Exception("Material not found.");
        // Constructed directly inside the map. `extra` goes between the kind and the material id
        // because GeometryPrimitives takes its intersection program there; for meshes and curves
        // it is empty.
        Geometry& geometry =
            (state.*geometries)
                .try_emplace(id, state.device_idx, state.stream, id, kind, extra..., materialId)
                .first->second;
        for (const auto& [bufferId, elementSize] : declaration)
            geometry.defineBuffer(bufferId, elementSize);
    }
    m_accumFrames = 0;
    m_flags.m_pipeline_dirty = m_flags.m_sbt_dirty = m_flags.m_hitgroups_dirty = true;
    return id;
}

// The declaration is checked before createGeometry takes an id, so a rejected one uses up no
// number.
uint32_t PathTracer::createTriangles(uint32_t kind, const BufferDeclaration& declaration, uint32_t materialId) {
    checkElementSizes(declaration);
    return createGeometry(&DeviceState::triangles, kind, declaration, materialId);
}

uint32_t PathTracer::createBSplines(uint32_t kind, const BufferDeclaration& declaration, uint32_t materialId) {
    checkElementSizes(declaration);
    return createGeometry(&DeviceState::curves, kind, declaration, materialId);
}

// Unlike meshes and curves, the declaration is checked against the kind, since each kind's
// preprocessing kernel reads its own set of buffers.
uint32_t PathTracer::createPrimitives(uint32_t kind, const std::string& intersectionProgram,
                                      const BufferDeclaration& declaration, uint32_t materialId) {
    checkPrimitiveDeclaration(kind, declaration);
    return createGeometry(&DeviceState::primitives, kind, declaration, materialId, intersectionProgram);
}

// The placeholder is held in its own member of the device state instead of the primitives map, and
// its id is passed as 0 without touching the counter.
void PathTracer::createPlaceholderGeometries() {
    for (DeviceState& state : m_states)
        state.placeholder_geometry = std::make_unique<GeometryPrimitives>(
            state.device_idx, state.stream, 0, KindPlaceholder, kPlaceholderIntersection, m_placeholderMaterialId);
}

// A geometry that gains or loses all its elements enters or leaves the pipeline and the records.
void PathTracer::flagEmptinessChange(uint32_t countBefore, uint32_t countAfter) {
    // Only crossing zero matters: 0 to 5 or 5 to 0 raises the flags, while 5 to 8 or 0 to 0 does
    // not.
    if ((countBefore == 0) == (countAfter == 0))
        return;
    m_flags.m_hitgroups_dirty = m_flags.m_pipeline_dirty = m_flags.m_sbt_dirty = true;
}

// Runs an upload that walks the devices. An exception may leave some devices with new data and
// others with old, so the listed buffers are marked as failed on every device, even those already
// written, before the exception goes on to the caller. A false result is passed through without
// marking anything.
template <class Upload>
bool PathTracer::uploadEverywhere(uint32_t geometryId, const std::vector<uint64_t>& bufferIds, Upload&& upload) {
    try {
        return upload();
    } catch (...) {
        for (DeviceState& state : m_states)
            if (GeometryBase* geometry = findGeometry(state, geometryId))
                for (const uint64_t bufferId : bufferIds)
                    geometry->markUploadFailed(bufferId);
        throw;
    }
}

// Replaces the vertices, the faces or both; a count of zero leaves that buffer as it is. Both
// pointers are checked before the first device is touched.
bool PathTracer::uploadMeshFaces(uint32_t geometryId, const void* vertices, uint32_t vertexCount, const void* faces,
                                 uint32_t faceCount) {
    m_flags.m_emitters_dirty = true;  // emissive geometry may have changed
    checkUploadData(0, vertices, vertexCount);
    checkUploadData(2, faces, faceCount);
    // Lists only the buffers about to be written, so a failure does not mark one that this call
    // leaves alone.
    std::vector<uint64_t> bufferIds;
    if (vertexCount != 0)
        bufferIds.push_back(0);
    if (faceCount != 0)
        bufferIds.push_back(2);
    return uploadEverywhere(geometryId, bufferIds, [&] {
        for (DeviceState& state : m_states) {
            GeometryTriangles* mesh = findIn(state.triangles, geometryId);
            if (!mesh)
                return false;
            // Taken before the uploads because they can change the count, and flagEmptinessChange
            // needs both values.
            const uint32_t countBefore = mesh->count();
            // An id the mesh did not declare is skipped.
            if (vertexCount != 0)
                mesh->uploadBuffer(0, vertices, vertexCount);
            if (faceCount != 0)
                mesh->uploadBuffer(2, faces, faceCount);
            // Both buffers feed GeometryTriangles::buildInput, so a change to either one calls for
            // a new build.
            if (vertexCount != 0 || faceCount != 0)
                mesh->markGasDirty();
            // Combined with the old value so that a device without changes cannot clear a flag
            // raised by an earlier device or operation.
            m_flags.m_sbt_dirty = m_flags.m_sbt_dirty || mesh->dataChanged();
            flagEmptinessChange(countBefore, mesh->count());
        }
        m_accumFrames = 0;
        return true;
    });
}

// The triangles' corner indices of a mesh attribute name elements of its values: those uploaded
// with them, else those the mesh holds. Checked before any device is changed.
void PathTracer::checkAttributeIndices(uint32_t geometryId, uint64_t valuesId, uint32_t valueCount,
                                       const void* indices, uint32_t indexCount) {
    if (indexCount == 0 || m_states.empty())
        return;
    // The first device can stand for all of them, because the geometries and their buffers are
    // created and changed alike on each.
    const GeometryTriangles* mesh = findIn(m_states.front().triangles, geometryId);
    const CUDABuffer* values = mesh ? mesh->findBuffer(valuesId) : nullptr;
    const CUDABuffer* corners = mesh ? mesh->findBuffer(valuesId + 1) : nullptr;
    if (!values || !corners)
        return;  // an undeclared buffer is neither uploaded nor read
    // New values replace the stored ones, so they set the limit. With 4 normals stored, uploading
    // 6 along with the indices allows index 5; uploading the indices alone allows no more than 3.
    const uint64_t available = valueCount != 0 ? valueCount : values->count();
    // Converts elements to u32 words: 10 elements of 12 bytes are 10 * 12 / 4 = 30 corners. The
    // cast makes the product size_t, so a large count does not wrap at 32 bits.
    checkCornerIndices(indices, size_t(indexCount) * corners->elementSize() / sizeof(uint32_t), available,
                       valuesId == 3 ? "normal" : "texture coordinate");
}

// Uploads one attribute, with its values in firstBufferId and its corner indices in the buffer
// after it: 3 and 4 for normals, 5 and 6 for texture coordinates. Neither feeds buildInput, so the
// records are flagged but no rebuild is asked for. Values uploaded without indices are not
// compared with the stored corners here; GeometryTriangles::attributesInRange makes that
// comparison.
bool PathTracer::uploadMeshAttributes(uint32_t geometryId, uint64_t firstBufferId, const void* first,
                                      uint32_t firstCount, const void* second, uint32_t secondCount) {
    checkUploadData(firstBufferId, first, firstCount);
    checkUploadData(firstBufferId + 1, second, secondCount);
    // Must follow the two pointer checks, because it reads through `second`.
    checkAttributeIndices(geometryId, firstBufferId, firstCount, second, secondCount);
    std::vector<uint64_t> bufferIds;
    if (firstCount != 0)
        bufferIds.push_back(firstBufferId);
    if (secondCount != 0)
        bufferIds.push_back(firstBufferId + 1);
    return uploadEverywhere(geometryId, bufferIds, [&] {
        for (DeviceState& state : m_states) {
            GeometryTriangles* mesh = findIn(state.triangles, geometryId);
            if (!mesh)
                return false;
            if (firstCount != 0)
                mesh->uploadBuffer(firstBufferId, first, firstCount);
            if (secondCount != 0)
                mesh->uploadBuffer(firstBufferId + 1, second, secondCount);
            m_flags.m_sbt_dirty = true;
        }
        m_accumFrames = 0;
        return true;
    });
}

// Replaces the segment starts of a curve geometry. They are tested against its current count, so
// the control points have to be uploaded first: while the count is 0, even start 0 of a linear
// curve throws, as it needs 2 points.
bool PathTracer::uploadBSplineIndices(uint32_t geometryId, const void* indices, uint32_t count) {
    // Checked against the control points before any device is changed.
    checkUploadData(2, indices, count);
    if (count != 0 && !m_states.empty()) {
        const GeometryBSplines* curves = findIn(m_states.front().curves, geometryId);
        const CUDABuffer* segments = curves ? curves->findBuffer(2) : nullptr;
        if (segments)
            checkSegmentStarts(indices, size_t(count) * segments->elementSize() / sizeof(uint32_t), curves->kind(),
                               curves->count());
    }
    const std::vector<uint64_t> bufferIds{2};
    return uploadEverywhere(geometryId, bufferIds, [&] {
        for (DeviceState& state : m_states) {
            GeometryBSplines* curves = findIn(state.curves, geometryId);
            if (!curves)
                return false;
            // Buffer 2 is the index buffer of the curve build, so new starts make the built
            // structure out of date.
            if (count != 0) {
                curves->uploadBuffer(2, indices, count);
                curves->markGasDirty();
            }
            m_flags.m_sbt_dirty = true;
        }
        m_accumFrames = 0;
        return true;
    });
}

// Uploads several buffers that share one element count. Each buffer goes to all devices before the
// next one starts, in ascending order of id because the map is sorted. A false result can come
// midway, with earlier buffers already replaced.
bool PathTracer::uploadGeometryBuffers(uint32_t geometryId, uint32_t count,
                                       const std::map<uint64_t, const void*>& buffers) {
    m_flags.m_emitters_dirty = true;  // emissive geometry may have changed
    // Rejected before anything is uploaded.
    for (const auto& [bufferId, data] : buffers) {
        checkBufferId(bufferId);
        checkUploadData(bufferId, data, count);
    }
    std::vector<uint64_t> bufferIds;
    for (const auto& [bufferId, data] : buffers)
        bufferIds.push_back(bufferId);
    return uploadEverywhere(geometryId, bufferIds, [&] {
        for (const auto& [bufferId, data] : buffers) {
            for (DeviceState& state : m_states) {
                GeometryBase* geometry = findGeometry(state, geometryId);
                if (!geometry)
                    return false;
                // Read again for each buffer and device, since any one of these uploads may be the
                // one that changes the count.
                const uint32_t countBefore = geometry->count();
                if (!geometry->uploadBuffer(bufferId, data, count)) {
                    std::cout << "upload failed." << std::endl;
                    return false;
                }
                // The kind and the buffer id decide together whether a rebuild is needed, so data
                // that does not affect the structure can be replaced without one.
                if (uploadChangesGas(geometry->kind(), bufferId))
                    geometry->markGasDirty();
                m_flags.m_sbt_dirty = m_flags.m_sbt_dirty || geometry->dataChanged();
                flagEmptinessChange(countBefore, geometry->count());
            }
        }
        m_accumFrames = 0;
        return true;
    });
}

// Serves custom primitives only: an id that belongs to a mesh or a curve gives false. The data
// comes from the first device, and for kinds whose preprocessing rewrites vectors in place it can
// differ from what the host uploaded.
bool PathTracer::downloadGeometryBuffer(uint32_t geometryId, uint64_t bufferId, void* data) {
    GeometryPrimitives* primitives = findIn(m_states.front().primitives, geometryId);
    return primitives && primitives->downloadBuffer(bufferId, data);
}

// Frees the buffer on each device in turn. A rebuild is asked for only when the geometry goes from
// some elements to none.
bool PathTracer::freeGeometryBuffer(uint32_t geometryId, uint64_t bufferId) {
    m_flags.m_emitters_dirty = true;  // emissive geometry may have changed
    for (DeviceState& state : m_states) {
        GeometryBase* geometry = findGeometry(state, geometryId);
        if (!geometry)
            return false;
        const uint32_t countBefore = geometry->count();
        geometry->freeBuffer(bufferId);  // an undeclared id frees nothing
        m_flags.m_sbt_dirty = m_flags.m_sbt_dirty || geometry->dataChanged();
        // An emptied geometry leaves the scene: its structure and its instance must go too.
        if (countBefore != 0 && geometry->count() == 0)
            geometry->markGasDirty();
        flagEmptinessChange(countBefore, geometry->count());
    }
    m_accumFrames = 0;
    return true;
}

bool PathTracer::setGeometryConstColor(uint32_t geometryId, const float3& color) {
    m_flags.m_emitters_dirty = true;  // emissive geometry may have changed
    for (DeviceState& state : m_states) {
        GeometryBase* geometry = findGeometry(state, geometryId);
        if (!geometry)
            return false;
        // The colour is not part of the build inputs, so the structure stays valid and at most the
        // records need renewing.
        geometry->setConstColor(color);
        m_flags.m_sbt_dirty = m_flags.m_sbt_dirty || geometry->dataChanged();
    }
    m_accumFrames = 0;
    return true;
}

// The material id is checked where it is used: hit-group creation and the records.
bool PathTracer::setGeometryMaterial(uint32_t geometryId, uint32_t materialId) {
    m_flags.m_emitters_dirty = true;  // emissive geometry may have changed
    for (DeviceState& state : m_states) {
        GeometryBase* geometry = findGeometry(state, geometryId);
        if (!geometry)
            return false;
        // Raised only where setMaterial returns true, so a call that reports no change on any
        // device costs no pipeline work, though the accumulation still restarts.
        if (geometry->setMaterial(materialId))
            m_flags.m_pipeline_dirty = m_flags.m_hitgroups_dirty = m_flags.m_sbt_dirty = true;
    }
    m_accumFrames = 0;
    return true;
}

// Works on custom primitives only; for a mesh or a curve it returns false. No rebuild is requested
// here because GeometryPrimitives::setDisplacementTexture does so itself when the texture is
// gained or lost.
bool PathTracer::setDisplacementTexture(uint32_t geometryId, uint32_t textureId) {
    m_flags.m_emitters_dirty = true;  // emissive geometry may have changed
    for (DeviceState& state : m_states) {
        // Looked up on each device because every device has its own texture objects, and before
        // the geometry is touched, so an unknown texture id leaves that device's geometry as it
        // was.
        const auto texture = state.textures.find(textureId);
        if (texture == state.textures.end())
            return false;
        GeometryPrimitives* primitives = findIn(state.primitives, geometryId);
        if (!primitives)
            return false;
        primitives->setDisplacementTexture(textureId, texture->second);
        m_flags.m_sbt_dirty = true;
    }
    m_accumFrames = 0;
    return true;
}

bool PathTracer::deleteGeometry(uint32_t geometryId) {
    m_flags.m_emitters_dirty = true;  // emissive geometry may have changed
    for (DeviceState& state : m_states) {
        // The chain stops at the first map that held the id. That is enough, because all three
        // maps take their ids from one counter and no id is in two of them.
        const bool erased = state.primitives.erase(geometryId) || state.triangles.erase(geometryId) ||
                            state.curves.erase(geometryId);
        if (!erased)
            return false;
    }
    m_accumFrames = 0;
    // There is no geometry left to mark for a rebuild, so m_ias_dirty is raised directly, together
    // with the pipeline and the records that included it.
    m_flags.m_pipeline_dirty = m_flags.m_sbt_dirty = m_flags.m_ias_dirty = true;
    return true;
}

}  // namespace quillray
