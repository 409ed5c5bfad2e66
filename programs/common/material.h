// What a material's radiance closest-hit program does: describe the hit for the path tracer in
// the ray-generation program (path_state.h). Each material program names its model; the
// parameters come from the hit record's MaterialParams and GeometryData.
//
// Colour = base_color x the geometry's const_color x color_tex x the colour of buffer 1 at the
// hit, when the geometry has one (geometry_color.h); roughness = roughness_tex (its
// first channel) or base_roughness; metalness = metalness_tex or the model's own (1 for metal,
// 0 otherwise); normal_tex perturbs the shading normal in the frame of (tangent, bitangent,
// normal), values mapped from [0, 1] to [-1, 1]. Textures are entry 0 of each sampler array,
// read at the hit's (u, v).
#pragma once

#include "geometry_color.h"
#include "hit_record.h"
#include "path_state.h"
#include "surface.h"
#include "vector_math.h"

#include <device_program.h>
#include <qr7cpu/texture.h>

#include <cmath>

namespace quillray::programs {

enum class MaterialModel { Diffuse, Metal, Dielectric, Emissive, Unlit };

// Bits of MaterialParams::flags.
inline constexpr uint32_t kFlagHiddenFromCamera = 1u << 0;  // camera rays pass through
inline constexpr uint32_t kFlagTwoSided = 1u << 1;          // back faces shade like front faces (default)

namespace material_detail {

inline TextureObject textureOf(const MaterialParams& material, const TextureObject* samplers) {
    return material.tex_count > 0 && samplers != nullptr ? samplers[0] : 0;
}

inline float4 fetch(TextureObject texture, float2 uv) { return qr7cpu::tex2D<float4>(texture, uv.x, uv.y); }

inline float3 colourAt(const HitRecordData& record, float2 uv) {
    float3 colour = xyz(record.material.base_color) * record.geometry.const_color;
    if (const TextureObject texture = textureOf(record.material, record.material.color_tex))
        colour *= xyz(fetch(texture, uv));
    if (hasBuffer(record.geometry, kColorBuffer))
        colour *= geometryColor(record.geometry);
    return colour;
}

inline float scalarAt(const MaterialParams& material, const TextureObject* samplers, float2 uv, float otherwise) {
    const TextureObject texture = textureOf(material, samplers);
    return texture ? fetch(texture, uv).x : otherwise;
}

inline float clamp01(float x) { return minOf(1.0f, maxOf(0.0f, x)); }

inline void applyNormalMap(const MaterialParams& material, SurfacePoint& surface) {
    const TextureObject texture = textureOf(material, material.normal_tex);
    if (!texture)
        return;
    const float4 texel = fetch(texture, surface.uv);
    const float3 local{2.0f * texel.x - 1.0f, 2.0f * texel.y - 1.0f, 2.0f * texel.z - 1.0f};
    const float3 mapped = Frame(surface.shadingNormal, surface.tangent).toWorld(local);
    if (!(squaredLength(mapped) > 0.0f))
        return;
    const float3 normal = normalize(mapped);
    if (dot(normal, surface.geometricNormal) > 0.0f)
        surface.shadingNormal = normal;
}

// The shading frame; the geometric one where the viewer would be below the shading normal.
inline Frame shadingFrame(const SurfacePoint& surface, float3 wo) {
    const float3 normal = dot(wo, surface.shadingNormal) > 0.0f ? surface.shadingNormal : surface.geometricNormal;
    return Frame(normal, surface.tangent);
}

inline Bsdf opaque(const MaterialParams& material, float3 colour, float roughness, float metalness) {
    Bsdf bsdf;
    bsdf.kind = BsdfKind::Opaque;
    bsdf.diffuse = colour * material.surface_albedo;
    bsdf.sigma = clamp01(roughness);
    bsdf.f0 = colour * material.reflectivity_index;
    bsdf.f0 = {clamp01(bsdf.f0.x), clamp01(bsdf.f0.y), clamp01(bsdf.f0.z)};
    bsdf.f90 = clamp01(material.reflectivity_range);
    bsdf.roughness = clamp01(roughness);
    bsdf.metalness = clamp01(metalness);
    return bsdf;
}

inline Bsdf dielectric(const MaterialParams& material, float3 colour, bool frontFace) {
    Bsdf bsdf;
    bsdf.kind = BsdfKind::Dielectric;
    bsdf.tint = colour;
    bsdf.ior = material.refraction_index;
    bsdf.frontFace = frontFace;
    return bsdf;
}

// Beer-Lambert: subsurface_color is what is left after one radiation_length inside.
inline float3 absorptionOf(const MaterialParams& material) {
    if (!(material.radiation_length > 0.0f))
        return {0.0f, 0.0f, 0.0f};
    const float3& c = material.subsurface_color;
    const float scale = -1.0f / material.radiation_length;
    return {scale * std::log(std::fmax(1e-6f, c.x)), scale * std::log(std::fmax(1e-6f, c.y)),
            scale * std::log(std::fmax(1e-6f, c.z))};
}

}  // namespace material_detail

inline void describeHit(MaterialModel model) {
    using namespace material_detail;
    using namespace qr7cpu::device;
    PathState& path = currentPath();
    const HitRecordData& record = hitRecord();
    const MaterialParams& material = record.material;
    SurfaceHit& hit = path.hit;
    path.hitFound = true;
    hit = SurfaceHit{};
    hit.surface = surfaceAtHit(record.geometry);
    hit.distance = optixGetRayTmax();
    hit.id = idEntry(record.geometry.id, optixGetPrimitiveIndex());
    hit.hiddenFromCamera = path.isCameraRay() && (material.flags & kFlagHiddenFromCamera) != 0;

    const float3 colour = colourAt(record, hit.surface.uv);
    hit.albedo = colour;
    if (!hit.surface.frontFace && !(material.flags & kFlagTwoSided) && model != MaterialModel::Dielectric)
        return;  // a one-sided surface seen from behind: black

    const float3 wo = -optixGetWorldRayDirection();
    applyNormalMap(material, hit.surface);
    const float roughness = scalarAt(material, material.roughness_tex, hit.surface.uv, material.base_roughness);
    switch (model) {
    case MaterialModel::Diffuse:
    case MaterialModel::Metal: {
        const float metalness = model == MaterialModel::Metal ? 1.0f : 0.0f;
        hit.bsdf = opaque(material, colour, roughness, scalarAt(material, material.metalness_tex, hit.surface.uv, metalness));
        hit.bsdf.frame = shadingFrame(hit.surface, wo);
        hit.emission = colour * material.light_emission;
        break;
    }
    case MaterialModel::Dielectric:
        hit.bsdf = dielectric(material, colour, hit.surface.frontFace);
        hit.bsdf.frame = shadingFrame(hit.surface, wo);
        hit.medium = {material.refraction_index, absorptionOf(material), material.priority};
        break;
    case MaterialModel::Emissive:
        hit.emission = colour * material.light_emission;
        if (record.geometry.first_emitter != 0)
            hit.emitter = record.geometry.first_emitter - 1 + optixGetPrimitiveIndex();
        break;
    case MaterialModel::Unlit:
        hit.emission = colour;
        break;
    }
}

}  // namespace quillray::programs
