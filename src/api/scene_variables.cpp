// Exported function for updating scene variables.
#include "api/boundary.h"
#include "api/instance_registry.h"

#include <quillray7/quillray7.h>

using namespace quillray;

QR7_API uint32_t ApiUpdateVariables(uint32_t id, const char* const* intNames, const int32_t* intValues,
                                    uint64_t intCount, const char* const* uintNames, const uint32_t* uintValues,
                                    uint64_t uintCount, const char* const* int2Names, const int32_t* int2Values,
                                    uint64_t int2Count, const char* const* floatNames, const float* floatValues,
                                    uint64_t floatCount, const char* const* float2Names, const float* float2Values,
                                    uint64_t float2Count, const char* const* float3Names, const float* float3Values,
                                    uint64_t float3Count) {
    // No error buffer: a refused array or a value that is not finite is printed with "err: ".
    return guardedCall(__func__, 0u, nullptr, ErrorEcho::Prefixed, [&] {
        // The lookup comes first, so an unknown id returns 0 before any of the arrays is read or
        // checked.
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        // The whole set is converted here and validated below before any of it reaches the
        // instance. If one of five values is not finite, the other four are not applied either.
        // Moving applyVariables ahead of the check would lose this all-or-nothing behaviour.
        const SceneVariables variables =
            toSceneVariables(intNames, intValues, intCount, uintNames, uintValues, uintCount, int2Names, int2Values,
                             int2Count, floatNames, floatValues, floatCount, float2Names, float2Values, float2Count,
                             float3Names, float3Values, float3Count);
        requireValidVariables(variables);
        tracer->applyVariables(variables, VariableMode::Update);
        return 1u;
    });
}
