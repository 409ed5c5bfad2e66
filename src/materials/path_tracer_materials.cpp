// The instance's materials: one id, a copy on every device.
#include "foundation/exception.h"
#include "programs/program_name.h"
#include "programs/ptx_lookup.h"
#include "render/path_tracer.h"
#include "textures/texture_lookup.h"

#include <algorithm>

namespace quillray {
namespace {

// Material ids are process-wide; every instance's placeholder material takes one too.
uint32_t g_lastMaterialId = 0;

// Splits the name into file and entry, then loads the PTX by the file part alone. A name that does
// not split throws with the caller's message, which tells the radiance program from the occlusion
// program.
ProgramRef loadProgram(const std::string& name, const char* invalidMessage) {
    const std::optional<ProgramName> split = splitProgramName(name);
    if (!split)
        throw sutil::Exception(invalidMessage);
    ProgramRef program;
    program.file = split->file;
    program.ptx = loadPtx(split->file);
    program.entry = split->entry;
    return program;
}

// Built once, on the first call, and shared by reference; callers copy it before changing
// anything. Fields not set below, such as priority, tex_count and the sampler pointers, are zero
// from the value initialisation.
const MaterialParams& defaultMaterialParams() {
    static const MaterialParams defaults = [] {
        MaterialParams p{};
        p.base_color = {1, 1, 1, 1};
        p.surface_albedo = {1, 1, 1};
        p.light_emission = 0;
        p.refraction_index = {1.41f, 1.41f, 1.41f};
        p.base_roughness = 0;
        p.subsurface_color = {1, 1, 1};
        p.radiation_length = 0;
        p.reflectivity_index = 1;
        p.reflectivity_range = 1;
        p.normaltilt_iar = 1;
        p.flags = 2;
        return p;
    }();
    return defaults;
}

// T is deduced from both the map and the field, so the field must have exactly the map's value
// type; other fields need a conversion around the call.
template <class T>
void readKey(const VariableMap<T>& map, const char* key, T& field) {
    if (const auto it = map.find(key); it != map.end())
        field = it->second;
}

// The parameters the keys give, each absent key keeping its value in `params`.
void applyMaterialVariables(const MaterialVariables& v, MaterialParams& params) {
    // The int map holds signed values while params.flags is unsigned, so the value goes through a
    // signed local. With no "flags" key the round trip gives back the same bits.
    int32_t flags = static_cast<int32_t>(params.flags);
    readKey(v.ints, "flags", flags);
    params.flags = static_cast<uint32_t>(flags);
    readKey(v.ints, "priority", params.priority);
    readKey(v.floats, "light_emission", params.light_emission);
    readKey(v.floats, "base_roughness", params.base_roughness);
    readKey(v.floats, "reflectivity_index", params.reflectivity_index);
    readKey(v.floats, "reflectivity_range", params.reflectivity_range);
    readKey(v.floats, "radiation_length", params.radiation_length);
    readKey(v.floats, "normaltilt_iar", params.normaltilt_iar);
    readKey(v.float3s, "surface_albedo", params.surface_albedo);
    readKey(v.float3s, "refraction_index", params.refraction_index);
    readKey(v.float3s, "subsurface_color", params.subsurface_color);
    // A four-component colour wins when both maps have the key. A three-component one gets alpha
    // 1, so {0.2, 0.4, 0.6} becomes {0.2, 0.4, 0.6, 1}, replacing any earlier alpha.
    if (const auto it = v.float4s.find("base_color"); it != v.float4s.end())
        params.base_color = it->second;
    else if (const auto it3 = v.float3s.find("base_color"); it3 != v.float3s.end())
        params.base_color = {it3->second.x, it3->second.y, it3->second.z, 1.0f};
}

// Everything but the sampler arrays and their count, which stay.
void copyShadingParams(const MaterialParams& from, MaterialParams& to) {
    // The sampler pointers and tex_count describe memory on the target's own device. Copying them
    // too would lose that device's arrays and give it addresses from another. A new shading field
    // must be added here, or updates will not carry it over.
    to.base_color = from.base_color;
    to.surface_albedo = from.surface_albedo;
    to.light_emission = from.light_emission;
    to.refraction_index = from.refraction_index;
    to.base_roughness = from.base_roughness;
    to.subsurface_color = from.subsurface_color;
    to.radiation_length = from.radiation_length;
    to.reflectivity_index = from.reflectivity_index;
    to.reflectivity_range = from.reflectivity_range;
    to.normaltilt_iar = from.normaltilt_iar;
    to.flags = from.flags;
    to.priority = from.priority;
}

// Samplers of `ids` on one device for `count` entries; an id of 0 stays 0.
std::vector<TextureObject> samplersOf(const DeviceState& state, const std::vector<uint32_t>& ids, size_t count,
                                      const char* missingMessage) {
    // The result has exactly `count` entries whatever the length of `ids`: with count 3 and ids
    // {5} it is the sampler of 5, then 0, 0. Ids past `count` are ignored.
    std::vector<TextureObject> samplers(count, 0);
    for (size_t i = 0; i < std::min(count, ids.size()); ++i)
        samplers[i] = samplerOf(state, ids[i], missingMessage);
    return samplers;
}

}  // namespace

// Looks the ids up in the given device's state, so the result belongs to that device and must be
// built anew for each one. All four vectors come out `count` long, which the Material constructor
// relies on when it copies whole arrays.
MaterialSamplers PathTracer::materialSamplers(const DeviceState& state, const MaterialTextureIds& ids, size_t count) {
    return MaterialSamplers{
        samplersOf(state, ids.color, count, "Base color texture not found."),
        samplersOf(state, ids.roughness, count, "Roughness texture not found."),
        samplersOf(state, ids.metalness, count, "Metalness texture not found."),
        samplersOf(state, ids.normal, count, "Normal texture not found."),
    };
}

namespace {

// The ids an update leaves in force: given ids first, then the material's current ones, then 0.
std::vector<uint32_t> mergedIds(const std::vector<uint32_t>& given, const std::vector<uint32_t>& current,
                                size_t count) {
    // With given {7}, current {3, 4} and count 3 the result is {7, 4, 0}. A given id of 0 counts
    // as given, so it clears a slot instead of keeping the current texture.
    std::vector<uint32_t> ids(count, 0);
    for (size_t i = 0; i < count; ++i)
        ids[i] = i < given.size() ? given[i] : (i < current.size() ? current[i] : 0);
    return ids;
}

}  // namespace

// Creates the material under one new id on every device and returns that id. Ids start at 1,
// because the counter is raised before use.
uint32_t PathTracer::createMaterial(const std::string& radianceName, const std::string& occlusionName,
                                    const MaterialVariables& variables, const MaterialTextureIds& textureIds,
                                    uint32_t texCount) {
    const uint32_t id = ++g_lastMaterialId;
    // Both programs are loaded before any device is touched, so an invalid name leaves no material
    // behind; only the id is used up.
    const ProgramRef radiance = loadProgram(radianceName, "Radiance program name not valid.");
    const ProgramRef occlusion = loadProgram(occlusionName, "Occlusion program name not valid.");
    MaterialParams params = defaultMaterialParams();
    applyMaterialVariables(variables, params);
    params.tex_count = texCount;
    for (DeviceState& state : m_states) {
        const MaterialSamplers samplers = materialSamplers(state, textureIds, texCount);
        if (state.materials.count(id))
            continue;
        // Material can be neither copied nor moved, so try_emplace constructs it in place inside
        // the map.
        state.materials.try_emplace(id, params, textureIds, radiance, occlusion, state.device_idx, state.stream,
                                    samplers);
    }
    return id;
}

bool PathTracer::updateMaterial(uint32_t materialId, const MaterialVariables& variables,
                                const MaterialTextureIds& textureIds, uint32_t texCount) {
    // The first device's copy decides whether the id exists and supplies the values that absent
    // keys keep.
    const auto primary = m_states.front().materials.find(materialId);
    if (primary == m_states.front().materials.end())
        return false;
    MaterialParams updated = primary->second.params();
    applyMaterialVariables(variables, updated);
    // The sampler count can grow but not shrink: a material with 4 entries updated with texCount 2
    // stays at 4, and the ids of slots 2 and 3 are kept unless new ones are given.
    const uint32_t count = std::max(texCount, updated.tex_count);

    for (DeviceState& state : m_states) {
        const auto it = state.materials.find(materialId);
        if (it == state.materials.end())
            return false;
        Material& material = it->second;
        const MaterialTextureIds& current = material.textureIds();
        MaterialTextureIds ids{mergedIds(textureIds.color, current.color, count),
                               mergedIds(textureIds.roughness, current.roughness, count),
                               mergedIds(textureIds.metalness, current.metalness, count),
                               mergedIds(textureIds.normal, current.normal, count)};
        // Samplers are looked up before this device's material is changed, so an exception from
        // the lookup leaves its ids and arrays as they were.
        const MaterialSamplers samplers = materialSamplers(state, ids, count);
        material.setTextureIds(std::move(ids));
        MaterialParams& params = material.params();
        if (params.tex_count != count) {
            // allocSamplerArrays takes its size from params.tex_count, so the new count must be
            // stored first. The fresh arrays have undefined contents until the upload below, which
            // covers all `count` entries.
            params.tex_count = count;
            material.allocSamplerArrays();
        }
        material.uploadSamplers(samplers);
        copyShadingParams(updated, params);
    }
    m_accumFrames = 0;
    // Hit records hold copies of the parameter block, including array addresses that may just have
    // changed, so they are marked for renewal. The emitters are marked too, as light_emission may
    // differ.
    m_flags.m_sbt_dirty = m_flags.m_emitters_dirty = true;
    return true;
}

}  // namespace quillray
