// The scene compile's emitters: the lights and the primitives of emissive materials gathered
// from the primary device's copies (every device holds the same buffers), the light tree built
// over them, and both uploaded to every device.
#include "foundation/checks.h"
#include "geometry/device_geometries.h"
#include "geometry/geometry_bsplines.h"
#include "geometry/index_ranges.h"
#include "render/emitters.h"
#include "render/light_tree.h"
#include "render/path_tracer.h"

#include <string>
#include <vector>

namespace quillray {
namespace {

// Only Quillray's own emissive program emits exactly what the emitters carry.
bool isEmissive(const Material& material) {
    const ProgramRef& program = material.radianceProgram();
    return program.file == "emissive.cu" && program.entry == "__closesthit__emissive";
}

// A colour texture varies the emission over the surface: such geometry is left to the paths.
bool hasColourTexture(const Material& material) {
    const std::vector<uint32_t>& colour = material.textureIds().color;
    return material.params().tex_count > 0 && !colour.empty() && colour[0] != 0;
}

// Buffer `id` of the geometry on the host, when it holds `count` elements of type T.
template <class T>
bool download(GeometryBase& geometry, uint64_t id, size_t count, std::vector<T>& values) {
    // `count` is a minimum: the whole buffer is copied, so values may come out longer than asked,
    // and passing 1 demands only that it is not empty. The size test keeps elements of another
    // size from being read as T.
    const CUDABuffer* buffer = geometry.findBuffer(id);
    if (!buffer || buffer->elementSize() != sizeof(T) || buffer->count() < count || buffer->count() == 0)
        return false;
    values.resize(buffer->count());
    return geometry.downloadBuffer(id, values.data());
}

// The pointer becomes null only after the free has passed its check, so a second call does nothing
// and a refused free keeps the pointer for another try.
template <class T>
void freeDeviceArray(T*& pointer) {
    if (!pointer)
        return;
    // clang-format off
    CUDA_CHECK(cudaFree(reinterpret_cast<void*>(const_cast<std::remove_const_t<T>*>(pointer))));
    // clang-format on
    pointer = nullptr;
}

// Replaces the array behind the pointer: the old one is freed first, and an empty vector leaves
// null. The target device must be current.
template <class T>
void uploadArray(const std::vector<T>& values, const T*& pointer) {
    freeDeviceArray(pointer);
    if (values.empty())
        return;
    T* array = nullptr;
    // clang-format off
    CUDA_CHECK(cudaMalloc(reinterpret_cast<void**>(&array), sizeof(T) * values.size()));
    // Stored before the copy: if the copy fails, the parameters still own the array and the next
    // upload or release frees it.
    pointer = array;
    CUDA_CHECK(cudaMemcpy( reinterpret_cast<void*>(array), values.data(), sizeof(T) * values.size(), cudaMemcpyHostToDevice ));
    // clang-format on
}

}  // namespace

// Adds one emitter for each primitive, in primitive order, or nothing for the whole geometry when
// a needed buffer is absent or too short. The data come from the primary device's copy; the index
// of the first emitter then goes to the copies on every device.
void PathTracer::appendEmissivePrimitives(GeometryBase& geometry, std::vector<EmitterData>& emitters) {
    const auto material = m_states.front().materials.find(geometry.materialId());
    if (material == m_states.front().materials.end() || !isEmissive(material->second) ||
        hasColourTexture(material->second))
        return;
    const MaterialParams& params = material->second.params();
    const uint32_t kind = geometry.kind();
    const bool mesh = dynamic_cast<GeometryTriangles*>(&geometry) != nullptr;
    auto* primitives = dynamic_cast<GeometryPrimitives*>(&geometry);
    // Round linear curves' segments are cylinders; B-splines, displaced surfaces and colours that
    // vary across a triangle or along a segment are found by the paths alone.
    const bool cylinders = dynamic_cast<GeometryBSplines*>(&geometry) != nullptr && controlPointsPerSegment(kind) == 2;
    if (geometry.data().flags & GEOMETRY_COLORS_PER_VERTEX)
        return;
    if (!mesh && !cylinders && !(primitives && primitives->displacementTextureId() == 0))
        return;

    // Buffer 2 holds a mesh's faces or, for linear curves, the index of each segment's first
    // point; for parallelograms it is an edge vector.
    std::vector<qr7cpu::uint3> faces;
    std::vector<uint32_t> segments;
    if ((mesh && !download(geometry, 2, 1, faces)) || (cylinders && !download(geometry, 2, 1, segments)))
        return;
    const size_t count = mesh ? faces.size() : cylinders ? segments.size() : geometry.count();
    std::vector<float3> colours;
    EmissiveGeometry emissive{{params.base_color.x, params.base_color.y, params.base_color.z}, false, nullptr};
    // Per channel, base colour times constant colour times emission: 0.5, 0.5 and 4 give 1.
    emissive.radiance = {emissive.radiance.x * geometry.data().const_color.x * params.light_emission,
                         emissive.radiance.y * geometry.data().const_color.y * params.light_emission,
                         emissive.radiance.z * geometry.data().const_color.z * params.light_emission};
    emissive.twoSided = (params.flags & 2u) != 0;
    // Buffer 1 gives one colour per primitive, which scales the radiance. A geometry that has the
    // buffer but too few colours is skipped whole instead of emitting the unscaled radiance.
    if (geometry.findBuffer(1)) {
        if (!download(geometry, 1, count, colours))
            return;
        emissive.colours = colours.data();
    }

    const size_t first = emitters.size();
    std::vector<float3> a, b, c;
    std::vector<float> radii;
    if (mesh) {
        if (download(geometry, 0, 1, a))
            appendTriangles(emissive, a.data(), static_cast<uint32_t>(a.size()), faces.data(),
                            static_cast<uint32_t>(count), emitters);
    } else if (cylinders) {
        if (download(geometry, 0, 1, a) && download(geometry, 4, a.size(), radii))
            appendCylinders(emissive, a.data(), radii.data(), static_cast<uint32_t>(a.size()), segments.data(),
                            static_cast<uint32_t>(count), emitters);
    } else if (kind == KindParticleSet || kind == KindParticleSetTex) {
        if (download(geometry, 0, count, a) && download(geometry, 4, count, radii))
            appendSpheres(emissive, a.data(), radii.data(), static_cast<uint32_t>(count), emitters);
    } else if (kind == KindParallelograms) {
        if (download(geometry, 0, count, a) && download(geometry, 2, count, b) && download(geometry, 3, count, c))
            appendParallelograms(emissive, a.data(), b.data(), c.data(), static_cast<uint32_t>(count), emitters);
    }
    if (emitters.size() == first)
        return;
    // Stored one-based, as 0 means no emitters: with 3 lights already in the list, the first
    // primitive sits at index 3 and 4 is stored. Primitive i then sits at 3 + i, which holds
    // because the append functions add an unsampled entry for a bad primitive instead of leaving
    // it out.
    for (DeviceState& state : m_states)
        if (GeometryBase* copy = findGeometry(state, geometry.id()))
            copy->setFirstEmitter(static_cast<uint32_t>(first + 1));
}

// Lights come first, the emissive primitives after them. A light of a kind lightEmitter does not
// accept takes no slot, so positions here can differ from those in _lights.
std::vector<EmitterData> PathTracer::gatherEmitters() {
    std::vector<EmitterData> emitters;
    for (const LightData& light : _lights) {
        EmitterData emitter;
        if (lightEmitter(light, emitter))
            emitters.push_back(emitter);
    }
    // Indices left by an earlier compile are cleared on every device, since
    // appendEmissivePrimitives sets only the geometries that emit.
    for (DeviceState& state : m_states)
        forEachGeometry(state, [](GeometryBase& geometry) { geometry.setFirstEmitter(0); });
    if (m_emissiveSampling)
        forEachGeometry(m_states.front(), [&](GeometryBase& geometry) {
            if (geometry.count() != 0)
                appendEmissivePrimitives(geometry, emitters);
        });
    return emitters;
}

void PathTracer::compileEmitters() {
    std::vector<EmitterData> emitters = gatherEmitters();
    const std::vector<LightTreeNode> tree =
        buildLightTree(emitters, m_lightTree ? LightSelection::Importance : LightSelection::Uniform);
    // With an empty tree the emitters go too, and the loop below sets each geometry back to 0;
    // otherwise geometries would keep indices into an array that is not uploaded.
    if (tree.empty())
        emitters.clear();
    for (DeviceState& state : m_states) {
        uploadEmitters(state, emitters, tree);
        forEachGeometry(state, [&](GeometryBase& geometry) {
            if (tree.empty())
                geometry.setFirstEmitter(0);
            m_flags.m_sbt_dirty = m_flags.m_sbt_dirty || geometry.dataChanged();
        });
    }
}

void PathTracer::uploadEmitters(DeviceState& state, const std::vector<EmitterData>& emitters,
                                const std::vector<LightTreeNode>& tree) {
    setDevice(state);
    uploadArray(emitters, state.params.emitters);
    uploadArray(tree, state.params.light_tree);
    state.params.emitter_count = static_cast<uint32_t>(emitters.size());
}

// A refused free of one array still frees the other: only the refused one stays.
void PathTracer::releaseEmitters(DeviceState& state) {
    // Zeroed before either free, so the count does not outlive the arrays it describes even when a
    // free throws.
    state.params.emitter_count = 0;
    try {
        freeDeviceArray(state.params.emitters);
    } catch (...) {
        freeDeviceArray(state.params.light_tree);
        throw;
    }
    freeDeviceArray(state.params.light_tree);
}

}  // namespace quillray
