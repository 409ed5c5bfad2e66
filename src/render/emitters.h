// The emitters that next-event estimation samples (EmitterData): the scene's lights and the
// primitives of emissive materials, gathered by the scene compile in world space. Primitives
// of one geometry are consecutive, in primitive order, so a hit's emitter is the geometry's first
// plus the primitive index; a primitive that emits nothing stays in the list, unsampled.
#pragma once

#include <quillray7/records.h>

#include <cstdint>
#include <vector>

namespace quillray {

// A light of a known kind as an emitter; false for any other kind (ignored, as the programs do).
bool lightEmitter(const LightData& light, EmitterData& emitter);

// What every primitive of one emissive geometry shares: the radiance before the primitive's own
// colour, and whether it emits from both sides.
struct EmissiveGeometry {
    float3 radiance;
    bool twoSided;
    const float3* colours;  // one per primitive, or null
};

// Appends one emitter per primitive. A primitive that emits nothing or whose data is not finite
// (or whose corners name missing vertices) is marked EMITTER_UNSAMPLED.
void appendSpheres(const EmissiveGeometry& geometry, const float3* centres, const float* radii, uint32_t count,
                   std::vector<EmitterData>& emitters);
void appendParallelograms(const EmissiveGeometry& geometry, const float3* corners, const float3* u, const float3* v,
                          uint32_t count, std::vector<EmitterData>& emitters);
void appendTriangles(const EmissiveGeometry& geometry, const float3* vertices, uint32_t vertexCount,
                     const qr7cpu::uint3* faces, uint32_t faceCount, std::vector<EmitterData>& emitters);
// One emitter per segment of a round linear curve: the side of the cylinder between its two
// control points, when both have the same radius (a cone is left to the paths: unsampled).
void appendCylinders(const EmissiveGeometry& geometry, const float3* points, const float* radii, uint32_t pointCount,
                     const uint32_t* segments, uint32_t segmentCount, std::vector<EmitterData>& emitters);

// An emitter's radiant intensity where it is largest, as the light tree weighs it: its mean
// radiance over the channels times its largest projected area (a sphere's disc, a flat
// emitter's whole area seen head-on), so that intensity x cosines / distance^2 approximates the
// irradiance it brings, alike for every kind. Zero without area, and not finite when its data
// is not.
float emitterIntensity(const EmitterData& emitter);

}  // namespace quillray
