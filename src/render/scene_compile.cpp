// The incremental scene compile: every device brought up to date with what the setters flagged.
#include "foundation/checks.h"
#include "geometry/device_geometries.h"
#include "render/path_tracer.h"
#include "textures/texture_lookup.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace quillray {
namespace {

// Preprocessing (custom primitives) and the build of one geometry's GAS.
bool buildGeometry(GeometryBase& geometry, OptixDeviceContext& context, bool fetchRelocationInfo) {
    geometry.checkUploadsComplete();
    // The cast gives null for geometry other than custom primitives, which skips preprocessing. A
    // failed preprocess returns before the build is tried.
    if (auto* primitives = dynamic_cast<GeometryPrimitives*>(&geometry); primitives && !primitives->preprocess())
        return false;
    return geometry.buildGAS(context, fetchRelocationInfo, true);
}

}  // namespace

// Lists the geometries that have primitives, or the placeholder alone when none has, so the result
// is never empty. Hit groups, pipeline and shader binding table all take their order from here; a
// change in the filter or order changes which records belong to which geometry. The pointers stay
// owned by state.
std::vector<GeometryBase*> PathTracer::geometryOrder(DeviceState& state) {
    std::vector<GeometryBase*> order;
    forEachGeometry(state, [&](GeometryBase& geometry) {
        if (geometry.count() != 0)
            order.push_back(&geometry);
    });
    if (order.empty())
        order.push_back(state.placeholder_geometry.get());
    return order;
}

void PathTracer::countNonEmptyGeometries(DeviceState& state) {
    const auto nonEmpty = [](const auto& map) {
        uint32_t n = 0;
        // The comparison adds 1 for a geometry with primitives and 0 for an empty one.
        for (const auto& entry : map)
            n += entry.second.count() != 0;
        return n;
    };
    state.num_custom_primitives = nonEmpty(state.primitives);
    state.num_triangle_meshes = nonEmpty(state.triangles);
    state.num_curves = nonEmpty(state.curves);
}

// Builds the dirty geometries on the first device and raises m_ias_dirty for each, even when its
// build fails. Relocation data is requested only when there are other devices to copy to.
bool PathTracer::buildGeometryPrimary() {
    DeviceState& primary = m_states.front();
    const bool relocatable = m_states.size() > 1;
    countNonEmptyGeometries(primary);
    bool ok = true;
    forEachGeometry(primary, [&](GeometryBase& geometry) {
        if (!geometry.gasDirty())
            return;
        // The call stands left of the && so that one failure does not keep the remaining
        // geometries from being built.
        ok = buildGeometry(geometry, primary.context, relocatable) && ok;
        m_flags.m_ias_dirty = true;
    });
    const uint32_t nonEmpty = primary.num_custom_primitives + primary.num_triangle_meshes + primary.num_curves;
    // The placeholder is built only for a scene without primitives; otherwise it stays dirty until
    // it is first needed.
    if (nonEmpty == 0 && primary.placeholder_geometry->gasDirty()) {
        ok = buildGeometry(*primary.placeholder_geometry, primary.context, relocatable) && ok;
        m_flags.m_ias_dirty = true;
    }
    return ok;
}

// Brings one further device up to date from the first one, which must have been built before.
// allRelocated is shared by the calls for all secondary devices and is only ever lowered here.
bool PathTracer::buildGeometrySecondary(DeviceState& state, bool& allRelocated) {
    DeviceState& primary = m_states.front();
    // The primary's work must be finished before its structures are used as the source of a
    // relocation.
    setDevice(primary);
    CUDA_SYNC_CHECK();
    // Relocates from the primary's copy; builds locally when that is not possible.
    const auto renew = [&](GeometryBase& geometry, GeometryBase* source) {
        // The primary has no geometry with this id, so there is nothing to renew from and the
        // device fails.
        if (!source)
            return false;
        m_flags.m_ias_dirty = true;
        if (geometry.relocateFrom(*source, state.context))
            return true;
        allRelocated = false;
        return buildGeometry(geometry, state.context, false);
    };
    bool ok = true;
    forEachGeometry(state, [&](GeometryBase& geometry) {
        // Unlike on the primary, the first failure stops the work on this device's remaining
        // geometries.
        if (ok && geometry.gasDirty())
            ok = renew(geometry, findGeometry(primary, geometry.id()));
    });
    if (!ok)
        return false;
    // The counts are taken over only on success, and compile has them fresh from
    // buildGeometryPrimary.
    state.num_custom_primitives = primary.num_custom_primitives;
    state.num_triangle_meshes = primary.num_triangle_meshes;
    state.num_curves = primary.num_curves;
    const uint32_t nonEmpty = state.num_custom_primitives + state.num_triangle_meshes + state.num_curves;
    if (nonEmpty == 0 && state.placeholder_geometry->gasDirty())
        return renew(*state.placeholder_geometry, primary.placeholder_geometry.get());
    return true;
}

void PathTracer::refreshMaterialTextures(DeviceState& state) {
    for (auto& [id, material] : state.materials) {
        const uint32_t count = material.params().tex_count;
        if (count == 0)
            continue;
        // Samplers are looked up per device, because state.textures holds each device's own
        // texture objects.
        const MaterialSamplers samplers = materialSamplers(state, material.textureIds(), count);
        const auto anySet = [](const std::vector<TextureObject>& list) {
            for (const TextureObject sampler : list)
                if (sampler)
                    return true;
            return false;
        };
        // A material whose lists hold no sampler at all is left as it is and does not cause a new
        // shader binding table.
        if (anySet(samplers.color) || anySet(samplers.roughness) || anySet(samplers.metalness) ||
            anySet(samplers.normal)) {
            material.uploadSamplers(samplers);
            m_flags.m_sbt_dirty = true;
        }
    }
    refreshDisplacementTextures(state);
    state.params.camera_tex0 = samplerOf(state, state.camera_tex_ids[0], "Camera texture 0 not found.");
    state.params.camera_tex1 = samplerOf(state, state.camera_tex_ids[1], "Camera texture 1 not found.");
    state.params.bg_tex = samplerOf(state, state.background_tex_id, "Background texture not found.");
    // Comes last, after materials, displacement, camera and background have all looked at the
    // textures.
    for (auto& [id, texture] : state.textures)
        texture.clearChanged();
}

void PathTracer::refreshDisplacementTextures(DeviceState& state) {
    for (auto& [id, geometry] : state.primitives) {
        const uint32_t textureId = geometry.displacementTextureId();
        // Id 0 means no displacement texture. An id that state.textures lacks leaves the geometry
        // unchanged.
        if (textureId == 0)
            continue;
        const auto it = state.textures.find(textureId);
        if (it == state.textures.end())
            continue;
        geometry.setDisplacementTexture(textureId, it->second);
        m_flags.m_sbt_dirty = true;
    }
}

// Every device holds the same buffers: the primary's copies stand for all.
bool PathTracer::meshAttributesInRange() {
    bool ok = true;
    // The check stands left of the &&, so every mesh and curve set is examined even after one has
    // failed.
    for (auto& [id, mesh] : m_states.front().triangles)
        ok = mesh.attributesInRange() && ok;
    for (const auto& [id, curves] : m_states.front().curves)
        ok = curves.colorsInRange() && ok;
    return ok;
}

// The device programs bound every ray's tmin by a share of the primitive it leaves, so a large
// scene_epsilon does not break small spheres; but it says the scene was set up for another scale
// (and programs of the host's own may use it as given): once per instance, the compile says so.
void PathTracer::warnOfLargeSceneEpsilon() {
    constexpr float kShareOfRadius = 0.1f;
    if (m_warnedOfSceneEpsilon)
        return;
    // Stays infinite when there are no custom primitives, and then no epsilon exceeds the limit
    // and nothing is printed.
    float smallest = INFINITY;
    for (const auto& [id, geometry] : m_states.front().primitives)
        if (geometry.count() != 0)
            smallest = std::min(smallest, geometry.smallestRadius());
    const float epsilon = m_states.front().params.scene_epsilon;
    // For a smallest radius of 0.005 the limit is 0.0005, so an epsilon of 0.001 warns; for 0.02
    // it is 0.002 and does not. Written as a negation, the test also returns for a NaN epsilon.
    if (!(epsilon > kShareOfRadius * smallest))
        return;
    m_warnedOfSceneEpsilon = true;
    std::cout << "compile: warning: scene_epsilon " << epsilon << " exceeds a tenth of the smallest sphere radius "
              << smallest << "; rays leaving small primitives start at most 1/1024 of their size away instead."
              << std::endl;
}

// Runs the steps in order of dependence: geometry, instance structure, pipeline, textures,
// emitters, binding table, lights, launch parameters. A flag is lowered only after its step, so a
// step that returns false or throws is repeated by the next compile. The range check comes first,
// before anything is built.
bool PathTracer::compile() {
    if (!meshAttributesInRange()) {
        std::cout << "compile: mesh attributes out of range." << std::endl;
        return false;
    }
    if (!buildGeometryPrimary()) {
        std::cout << "compile: preprocessing/GAS failed on primary dev." << std::endl;
        return false;
    }
    warnOfLargeSceneEpsilon();
    bool secondaryFailed = false;
    bool allRelocated = true;
    // The call comes first in the expression, so each secondary device is tried even after another
    // has failed.
    for (size_t i = 1; i < m_states.size(); ++i)
        secondaryFailed = !buildGeometrySecondary(m_states[i], allRelocated) || secondaryFailed;
    // The primary's boxes are released only now because the loop above takes its geometries as the
    // source for the other devices. With a single device they are kept.
    if (m_states.size() > 1) {
        for (auto& [id, geometry] : m_states.front().primitives)
            if (geometry.boxes().count() != 0)
                geometry.releaseBoxes();
        if (m_states.front().placeholder_geometry->boxes().count() != 0)
            m_states.front().placeholder_geometry->releaseBoxes();
    }
    // A rebuilt structure may hold new positions of emissive primitives.
    m_flags.m_emitters_dirty = m_flags.m_emitters_dirty || m_flags.m_ias_dirty;
    // Tested after the boxes are released and the emitter flag is raised, so both also happen when
    // a secondary device fails.
    if (secondaryFailed) {
        std::cout << "compile: preprocessing/GAS failed on secondary dev." << std::endl;
        return false;
    }
    if (m_flags.m_ias_dirty) {
        buildIas(m_states.front(), m_states.size() > 1);
        for (size_t i = 1; i < m_states.size(); ++i) {
            // One geometry built locally on any secondary device makes all of them build their own
            // instance structure instead of relocating the primary's.
            if (allRelocated)
                relocateIas(m_states.front(), m_states[i]);
            else
                buildIas(m_states[i], false);
        }
        m_flags.m_ias_dirty = false;
    }
    if (m_flags.m_pipeline_dirty) {
        for (DeviceState& state : m_states) {
            if (!createPipeline(state)) {
                std::cout << "compile: pipelines failed." << std::endl;
                return false;
            }
        }
        // Lowered together and only after the loop, since createPipeline reads the group flags for
        // each device. Clearing them inside the loop would leave the later devices with their old
        // groups.
        m_flags.m_raygen_dirty = m_flags.m_miss_dirty = m_flags.m_hitgroups_dirty = m_flags.m_pipeline_dirty = false;
    }
    // Must precede the binding table step: refreshing textures can raise m_sbt_dirty, and the
    // records copy the material parameters it updates.
    if (m_flags.m_textures_dirty) {
        resolvePostprocessingTextures();
        for (DeviceState& state : m_states)
            refreshMaterialTextures(state);
        m_flags.m_textures_dirty = false;
    }
    if (m_flags.m_emitters_dirty) {
        compileEmitters();
        m_flags.m_emitters_dirty = false;
    }
    if (m_flags.m_sbt_dirty) {
        for (DeviceState& state : m_states) {
            buildSbt(state);
            // The records now hold the current geometry data, so the change marks can go.
            forEachGeometry(state, [](GeometryBase& geometry) { geometry.clearDataChanged(); });
            state.placeholder_geometry->clearDataChanged();
        }
        m_flags.m_sbt_dirty = false;
    }
    if (m_flags.m_lights_dirty) {
        for (DeviceState& state : m_states)
            uploadLights(state);
        m_flags.m_lights_dirty = false;
    }
    // Written on every compile, whether or not a flag was raised. The handle is read here because
    // the instance structure may have been rebuilt above.
    for (DeviceState& state : m_states) {
        state.params.subframe = m_accumFrames;
        state.params.width = m_width;
        state.params.height = m_height;
        state.params.device_idx = static_cast<uint32_t>(state.device_idx);
        state.params.handle = state.ias_handle;
    }
    syncAllDevices();
    return true;
}

}  // namespace quillray
