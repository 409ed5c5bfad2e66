// Fresnel reflectance of dielectric interfaces and of metals.
#pragma once

#include "vector_math.h"

#include <cmath>

namespace quillray::programs {

// Unpolarised reflectance of a smooth dielectric interface for light arriving at cosine
// `cosIncident` (> 0) from the side whose relative index of refraction is `eta` = n_t / n_i.
// Sets `cosTransmitted`; returns 1 for total internal reflection.
inline float fresnelDielectric(float cosIncident, float eta, float& cosTransmitted) {
    const float sin2Transmitted = (1.0f - cosIncident * cosIncident) / (eta * eta);
    if (sin2Transmitted >= 1.0f) {
        cosTransmitted = 0.0f;
        return 1.0f;
    }
    cosTransmitted = std::sqrt(1.0f - sin2Transmitted);
    const float parallel = (eta * cosIncident - cosTransmitted) / (eta * cosIncident + cosTransmitted);
    const float perpendicular = (cosIncident - eta * cosTransmitted) / (cosIncident + eta * cosTransmitted);
    return 0.5f * (parallel * parallel + perpendicular * perpendicular);
}

// Schlick's approximation between the reflectance at normal incidence and at grazing angles.
inline float3 fresnelSchlick(float3 normal, float grazing, float cosine) {
    const float m = std::fmax(0.0f, 1.0f - cosine);
    const float m5 = (m * m) * (m * m) * m;
    return normal + (float3{grazing, grazing, grazing} - normal) * m5;
}

}  // namespace quillray::programs
