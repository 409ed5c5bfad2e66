// The scattering functions of Quillray's materials, in the shading frame of a hit (z = shading
// normal, on the side the ray came from):
//   Opaque:     an Oren-Nayar diffuse lobe (Fujii's improved form; sigma 0 is Lambert) mixed by
//               `metalness` with a GGX metal lobe; both get the energy of multiple scattering
//               back (albedo_table.h), so white rough surfaces reflect all the light they receive;
//   Dielectric: a smooth interface: Fresnel reflection, refraction, total internal reflection;
//   None:       no scattering (emissive and unlit materials).
// evaluate() returns f * cos(theta_i) and the density sample() would draw the direction with;
// perfectly specular lobes have no density and only sample() reaches them.
#pragma once

#include "fresnel.h"
#include "albedo_table.h"
#include "microfacet.h"
#include "oren_nayar.h"
#include "sampling.h"
#include "vector_math.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace quillray::programs {

enum class BsdfKind : uint32_t { None, Opaque, Dielectric };

struct BsdfSample {
    float3 direction{0.0f, 0.0f, 1.0f};  // world space
    float3 weight{0.0f, 0.0f, 0.0f};     // f cos / pdf
    float pdf = 0.0f;                    // solid angle; 0 for a specular direction
    bool specular = false;
    bool transmitted = false;
};

struct Bsdf {
    BsdfKind kind = BsdfKind::None;
    Frame frame;
    // Opaque
    float3 diffuse{0.0f, 0.0f, 0.0f};  // albedo of the diffuse lobe
    float sigma = 0.0f;                // Oren-Nayar roughness, 0 to 1
    float3 f0{0.0f, 0.0f, 0.0f};       // metal reflectance at normal incidence
    float f90 = 1.0f;                  // ... and at grazing incidence
    float roughness = 0.0f;            // of the metal lobe; GGX alpha = roughness squared
    float metalness = 0.0f;            // share of the metal lobe, 0 to 1
    // Dielectric
    float3 tint{1.0f, 1.0f, 1.0f};     // transmission colour
    float3 ior{1.5f, 1.5f, 1.5f};      // per colour channel
    bool frontFace = true;             // the ray arrives from outside

    float alpha() const { return roughness * roughness; }
    bool mirror() const { return alpha() < Ggx::kMinimumAlpha; }
    bool hasDensity() const { return kind == BsdfKind::Opaque && (metalness < 1.0f || !mirror()); }
};

namespace bsdf_detail {

inline constexpr float kInvPi = std::numbers::inv_pi_v<float>;

// The multiple-scattering lobe of a white surface: the light its single-bounce lobe loses,
// (1 - E(mu_o)) (1 - E(mu_i)) / (pi (1 - E_avg)), from the surface's albedo table.
inline float multipleScattering(float directionalOut, float directionalIn, float average) {
    return (1.0f - directionalOut) * (1.0f - directionalIn) /
           (std::numbers::pi_v<float> * maxOf(1e-4f, 1.0f - average));
}

// The colour of light that bounced many times between facets of single-bounce colour c.
inline float3 multipleScatteringColour(float3 c, float average) {
    auto channel = [average](float x) { return x * x * average / (1.0f - x * (1.0f - average)); };
    return {channel(c.x), channel(c.y), channel(c.z)};
}

// Single scattering plus the multiple-scattering lobe of a surface whose albedo is the colour.
// Lambert's lobe (sigma 0) loses no energy, so it has no multiple scattering to add: the tables,
// whose integrated albedo is 1 there only up to rounding, are not read.
inline float3 orenNayar(const Bsdf& b, float3 wo, float3 wi) {
    if (b.sigma == 0.0f)
        return b.diffuse * orenNayarSingle(0.0f, wo, wi);
    const AlbedoTable& albedo = orenNayarAlbedo();
    const float average = albedo.average(b.sigma);
    const float multiple =
        multipleScattering(albedo.directional(wo.z, b.sigma), albedo.directional(wi.z, b.sigma), average);
    return b.diffuse * orenNayarSingle(b.sigma, wo, wi) + multipleScatteringColour(b.diffuse, average) * multiple;
}

inline float3 metalFresnel(const Bsdf& b, float cosine) { return fresnelSchlick(b.f0, b.f90, cosine); }

// Single-scattering GGX reflection plus the Kulla-Conty multiple-scattering lobe, and the
// density of its sampling: through the visible normals with the probability of single
// scattering, cosine-weighted for the rest.
inline float3 metal(const Bsdf& b, float3 wo, float3 wi, float& pdf) {
    const Ggx ggx(b.alpha());
    const float3 m = normalize(wo + wi);
    const float single = ggx.distribution(m) * ggx.maskingShadowing(wo, wi) / (4.0f * wo.z * wi.z);
    const AlbedoTable& albedo = ggxAlbedo();
    const float average = albedo.average(b.roughness);
    const float singleOut = albedo.directional(wo.z, b.roughness);
    const float multiple = multipleScattering(singleOut, albedo.directional(wi.z, b.roughness), average);
    pdf = singleOut * ggx.reflectionPdf(wo, wi) + (1.0f - singleOut) * wi.z * kInvPi;
    // Average Fresnel of Schlick's curve; the energy it keeps over repeated bounces.
    const float3 fAverage = b.f0 + (float3{b.f90, b.f90, b.f90} - b.f0) * (1.0f / 21.0f);
    return metalFresnel(b, dot(wo, m)) * single + multipleScatteringColour(fAverage, average) * multiple;
}

inline float opaqueLocal(const Bsdf& b, float3 wo, float3 wi, float3& value) {
    value = {0.0f, 0.0f, 0.0f};
    if (wo.z <= 0.0f || wi.z <= 0.0f)
        return 0.0f;
    float pdf = 0.0f;
    if (b.metalness < 1.0f) {
        value = orenNayar(b, wo, wi) * ((1.0f - b.metalness) * wi.z);
        pdf = (1.0f - b.metalness) * wi.z * kInvPi;
    }
    if (b.metalness > 0.0f && !b.mirror()) {
        float metalPdf;
        value += metal(b, wo, wi, metalPdf) * (b.metalness * wi.z);
        pdf += b.metalness * metalPdf;
    }
    return pdf;
}

inline bool sampleOpaque(const Bsdf& b, float3 wo, float uLobe, float u1, float u2, BsdfSample& sample) {
    if (wo.z <= 0.0f)
        return false;
    float3 wi;
    if (uLobe < b.metalness) {
        if (b.mirror()) {
            sample = {b.frame.toWorld({-wo.x, -wo.y, wo.z}), metalFresnel(b, wo.z) * (1.0f / b.metalness), 0.0f,
                      true, false};
            return true;
        }
        const float uSingle = uLobe / b.metalness;  // reused: uniform again on [0, 1)
        const bool single = uSingle < ggxAlbedo().directional(wo.z, b.roughness);
        wi = single ? reflect(wo, Ggx(b.alpha()).sampleVisibleNormal(wo, u1, u2)) : cosineHemisphere(u1, u2);
    } else {
        wi = cosineHemisphere(u1, u2);
    }
    float3 value;
    const float pdf = opaqueLocal(b, wo, wi, value);
    if (!(pdf > 0.0f))
        return false;
    sample = {b.frame.toWorld(wi), value * (1.0f / pdf), pdf, false, false};
    return true;
}

// `eta` = index inside / index outside for the path's colour channel.
inline bool sampleDielectric(const Bsdf& b, float3 wo, float eta, float u, BsdfSample& sample) {
    const float relative = b.frontFace ? eta : 1.0f / eta;  // n_t / n_i
    float cosTransmitted;
    const float reflectance = fresnelDielectric(wo.z, relative, cosTransmitted);
    if (u < reflectance) {
        sample = {b.frame.toWorld({-wo.x, -wo.y, wo.z}), {1.0f, 1.0f, 1.0f}, 0.0f, true, false};
        return true;
    }
    const float3 wi{-wo.x / relative, -wo.y / relative, -cosTransmitted};
    // Radiance is compressed by (n_i / n_t)^2 as it crosses into the other medium.
    sample = {b.frame.toWorld(wi), b.tint * (1.0f / (relative * relative)), 0.0f, true, true};
    return true;
}

}  // namespace bsdf_detail

// f * cos(theta_i) for the world-space directions towards the viewer (wo) and the light (wi),
// and the density of sample() for wi in `pdf`. Zero for every specular lobe.
inline float3 evaluateBsdf(const Bsdf& bsdf, float3 wo, float3 wi, float& pdf) {
    float3 value{0.0f, 0.0f, 0.0f};
    pdf = 0.0f;
    if (bsdf.kind == BsdfKind::Opaque)
        pdf = bsdf_detail::opaqueLocal(bsdf, bsdf.frame.toLocal(wo), bsdf.frame.toLocal(wi), value);
    return value;
}

// A direction from wo. `eta` is the dielectric's index for the path's colour channel.
inline bool sampleBsdf(const Bsdf& bsdf, float3 wo, float eta, float uLobe, float u1, float u2,
                       BsdfSample& sample) {
    switch (bsdf.kind) {
    case BsdfKind::Opaque:
        return bsdf_detail::sampleOpaque(bsdf, bsdf.frame.toLocal(wo), uLobe, u1, u2, sample);
    case BsdfKind::Dielectric:
        return bsdf_detail::sampleDielectric(bsdf, bsdf.frame.toLocal(wo), eta, uLobe, sample);
    default:
        return false;
    }
}

}  // namespace quillray::programs
