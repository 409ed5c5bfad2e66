// What the launch tests' device programs share: their view of the launch parameters and the
// result each program writes for its launch index.
#pragma once

#include "launch_test_records.h"

#include <device_program.h>

#include <bit>
#include <cstring>

namespace qr7test {

static_assert(sizeof(LaunchTestParams) <= sizeof(quillray::Params), "the test parameters fit into params");

// The parameters of the running launch, as the launch copied them into this image's `params`.
inline LaunchTestParams testParams() {
    LaunchTestParams copy;
    std::memcpy(&copy, &params, sizeof(copy));
    return copy;
}

inline unsigned linearLaunchIndex() {
    const uint3 index = optixGetLaunchIndex();
    const uint3 size = optixGetLaunchDimensions();
    return index.x + size.x * (index.y + size.y * index.z);
}

inline TestResult& result() { return testParams().results[linearLaunchIndex()]; }

inline const TestRecordData& recordData() {
    return *reinterpret_cast<const TestRecordData*>(optixGetSbtDataPointer());
}

// Everything a closest-hit or miss program can read about its ray and hit.
inline void recordProgram(TestProgram program) {
    TestResult& out = result();
    out.program = program;
    out.recordTag = recordData().tag;
    out.paramsTag = testParams().tag;
    out.t = optixGetRayTmax();
    out.worldOrigin = optixGetWorldRayOrigin();
    out.objectOrigin = optixGetObjectRayOrigin();
    out.objectDirection = optixGetObjectRayDirection();
    // Undefined in miss programs on a GPU; the CPU device gives 0, whatever ran before.
    out.hitKind = optixGetHitKind();
    out.primitiveIndex = optixGetPrimitiveIndex();
    out.instanceId = optixGetInstanceId();
    out.instanceIndex = optixGetInstanceIndex();
    if (program == kMissProgram)
        return;
    out.primitiveType = static_cast<unsigned>(optixGetPrimitiveType());
    const unsigned attributes[6] = {optixGetAttribute_0(), optixGetAttribute_1(), optixGetAttribute_2(),
                                    optixGetAttribute_3(), optixGetAttribute_4(), optixGetAttribute_5()};
    std::memcpy(out.attributes, attributes, sizeof(attributes));
    if (optixIsTriangleHit())
        out.barycentrics = optixGetTriangleBarycentrics();
    else if (optixGetPrimitiveType() != OPTIX_PRIMITIVE_TYPE_CUSTOM)
        out.curveParameter = optixGetCurveParameter();
    optixGetObjectToWorldTransformMatrix(out.objectToWorld);
}

inline void addToPayload(unsigned amount) {
    optixSetPayload_0(optixGetPayload_0() + amount);
    optixSetPayload_1(optixGetPayload_1() + amount);
    optixSetPayload_2(optixGetPayload_2() + amount);
    optixSetPayload_3(optixGetPayload_3() + amount);
}

}  // namespace qr7test
