// What the launch tests and their device programs share: the launch parameters (copied into the
// programs' `params` variable), one ray per launch index, one result per launch index, and the
// data blocks of the SBT records.
#pragma once

#include <qr7cpu/optix.h>
#include <qr7cpu/texture.h>
#include <qr7cpu/vector_types.h>

namespace qr7test {

using qr7cpu::float2;
using qr7cpu::float3;
using qr7cpu::float4;

// One trace of the ray-generation program __raygen__trace_rays.
struct TestRay {
    float3 origin;
    float3 direction;
    float tmin;
    float tmax;
    unsigned rayFlags;
    unsigned visibilityMask;
    unsigned sbtOffset;  // the ray type
    unsigned sbtStride;
    unsigned missIndex;
    unsigned payload[4];  // passed in
};

// Which program wrote a result.
enum TestProgram : unsigned { kNoProgram = 0, kMissProgram = 1, kClosestHitProgram = 2 };

struct TestResult {
    unsigned program;      // TestProgram of the last program that ran for this index
    unsigned recordTag;    // TestRecordData::tag of that program's record
    unsigned paramsTag;    // LaunchTestParams::tag as that program saw it
    unsigned depth;        // the trace depth of the deepest closest-hit call
    float t;               // optixGetRayTmax
    unsigned hitKind;
    unsigned primitiveIndex;
    unsigned instanceId;
    unsigned instanceIndex;
    unsigned primitiveType;
    unsigned attributes[6];
    float2 barycentrics;
    float curveParameter;
    float3 objectOrigin;
    float3 objectDirection;
    float3 worldOrigin;
    float objectToWorld[12];
    unsigned payload[4];   // the payload registers after the trace, as the ray-generation program has them
    float4 texel;          // what __raygen__sample_texture read
    qr7cpu::uint3 launchIndex;
    unsigned raygenCalls;  // incremented by every ray-generation call of this index
};

// The launch parameters, at most as large as the programs' `params` (a quillray::Params).
struct LaunchTestParams {
    qr7cpu::OptixTraversableHandle handle;
    const TestRay* rays;
    TestResult* results;
    qr7cpu::cudaTextureObject_t texture;
    unsigned tag;
    unsigned padding;
};

// The data block of every hit and miss record (after its 32-byte header).
struct TestRecordData {
    unsigned tag;
    float sphereRadius;  // custom primitives: a sphere of this radius around the object's origin
    unsigned retraceSbtOffset;  // __closesthit__trace_again: the ray type of its second trace
};

}  // namespace qr7test
