// Exported functions for materials.
#include "api/boundary.h"
#include "api/instance_registry.h"

#include <quillray7/quillray7.h>

#include <string>
#include <vector>

using namespace quillray;

namespace {

// Sampler slots per texture kind: the programs read slot 0; the bound keeps a count from asking
// for gigabytes of sampler arrays or a copy of that many ids.
constexpr uint64_t kMostMaterialTextures = 256;

// The limit is inclusive: 256 passes and 257 throws. The label in what opens the message, as in
// "Color texture id count 300 is above the limit of 256.", so it should name the argument the
// caller has to correct.
void checkTextureCount(uint64_t count, const char* what) {
    if (count <= kMostMaterialTextures)
        return;
    throw sutil::Exception(std::string(what) + " " + std::to_string(count) + " is above the limit of " +
                           std::to_string(kMostMaterialTextures) + ".");
}

// The count is checked before the vector is built, so an excessive count throws before anything is
// allocated or read. It is checked even when ids is null. A null pointer with an accepted count
// gives an empty list, so the result can be shorter than count.
std::vector<uint32_t> idList(const uint32_t* ids, uint64_t count, const char* what) {
    checkTextureCount(count, what);
    return ids ? std::vector<uint32_t>(ids, ids + count) : std::vector<uint32_t>();
}

// Each of the four lists keeps its own length; nothing here requires them to match each other or
// textureCount. That is why textureCount needs its own check. Checks run in a fixed order,
// textureCount first and then the braced lists from left to right, so with textureCount 300 and
// colorCount 400 the message names the texture count.
MaterialTextureIds textureIdLists(const uint32_t* color, uint64_t colorCount, const uint32_t* roughness,
                                  uint64_t roughnessCount, const uint32_t* metalness, uint64_t metalnessCount,
                                  const uint32_t* normal, uint64_t normalCount, uint32_t textureCount) {
    checkTextureCount(textureCount, "Texture count");
    return MaterialTextureIds{idList(color, colorCount, "Color texture id count"),
                              idList(roughness, roughnessCount, "Roughness texture id count"),
                              idList(metalness, metalnessCount, "Metalness texture id count"),
                              idList(normal, normalCount, "Normal texture id count")};
}

// The float3 and float4 values arrive as plain float pointers, so the template argument is what
// tells toVariableMap the element type. Braced initializers run from left to right: if the integer
// array is refused by an exception, the float arrays are not looked at.
MaterialVariables materialVariables(const char* const* intNames, const int32_t* intValues, uint64_t intCount,
                                    const char* const* floatNames, const float* floatValues, uint64_t floatCount,
                                    const char* const* float3Names, const float* float3Values, uint64_t float3Count,
                                    const char* const* float4Names, const float* float4Values, uint64_t float4Count) {
    return MaterialVariables{
        toVariableMap<int32_t>(intNames, intValues, intCount, "integer"),
        toVariableMap<float>(floatNames, floatValues, floatCount, "float"),
        toVariableMap<qr7cpu::float3>(float3Names, float3Values, float3Count, "float3"),
        toVariableMap<qr7cpu::float4>(float4Names, float4Values, float4Count, "float4"),
    };
}

}  // namespace

QR7_API uint32_t ApiSetupMaterial(uint32_t id, const char* radianceProgram, const char* occlusionProgram,
                                  const char* const* intNames, const int32_t* intValues, uint64_t intCount,
                                  const char* const* floatNames, const float* floatValues, uint64_t floatCount,
                                  const char* const* float3Names, const float* float3Values, uint64_t float3Count,
                                  const char* const* float4Names, const float* float4Values, uint64_t float4Count,
                                  const uint32_t* colorTextureIds, uint64_t colorTextureCount,
                                  const uint32_t* roughnessTextureIds, uint64_t roughnessTextureCount,
                                  const uint32_t* metalnessTextureIds, uint64_t metalnessTextureCount,
                                  const uint32_t* normalTextureIds, uint64_t normalTextureCount, uint32_t textureCount,
                                  char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        // The instance is looked up before any array is touched. With an unknown id the call
        // returns 0 without reading the names, values or texture ids, so an excessive count is not
        // reported in that case.
        if (!tracer)
            return 0u;
        // Both helpers finish before createMaterial is entered, so an array they refuse leaves the
        // instance unchanged. C++ does not fix the order in which function arguments are
        // evaluated: when a variable array and a texture count are both bad, either one may be the
        // error reported.
        return tracer->createMaterial(
            radianceProgram ? radianceProgram : "", occlusionProgram ? occlusionProgram : "",
            materialVariables(intNames, intValues, intCount, floatNames, floatValues, floatCount, float3Names,
                              float3Values, float3Count, float4Names, float4Values, float4Count),
            textureIdLists(colorTextureIds, colorTextureCount, roughnessTextureIds, roughnessTextureCount,
                           metalnessTextureIds, metalnessTextureCount, normalTextureIds, normalTextureCount,
                           textureCount),
            textureCount);
    });
}

QR7_API uint32_t ApiUpdateMaterial(uint32_t id, uint32_t materialId, const char* const* intNames,
                                   const int32_t* intValues, uint64_t intCount, const char* const* floatNames,
                                   const float* floatValues, uint64_t floatCount, const char* const* float3Names,
                                   const float* float3Values, uint64_t float3Count, const char* const* float4Names,
                                   const float* float4Values, uint64_t float4Count, const uint32_t* colorTextureIds,
                                   uint64_t colorTextureCount, const uint32_t* roughnessTextureIds,
                                   uint64_t roughnessTextureCount, const uint32_t* metalnessTextureIds,
                                   uint64_t metalnessTextureCount, const uint32_t* normalTextureIds,
                                   uint64_t normalTextureCount, uint32_t textureCount, char* errorText) {
    return guardedCall(__func__, 0u, errorText, ErrorEcho::Plain, [&] {
        PathTracer* tracer = InstanceRegistry::get().find(id);
        if (!tracer)
            return 0u;
        // As in ApiSetupMaterial, the arguments are fully converted first, so a refused array or
        // count throws before updateMaterial can alter the existing material.
        const bool updated = tracer->updateMaterial(
            materialId,
            materialVariables(intNames, intValues, intCount, floatNames, floatValues, floatCount, float3Names,
                              float3Values, float3Count, float4Names, float4Values, float4Count),
            textureIdLists(colorTextureIds, colorTextureCount, roughnessTextureIds, roughnessTextureCount,
                           metalnessTextureIds, metalnessTextureCount, normalTextureIds, normalTextureCount,
                           textureCount),
            textureCount);
        // 0 has several causes here: an unknown instance, a false result from updateMaterial, or a
        // failure caught by guardedCall. The return value alone does not tell them apart.
        return updated ? 1u : 0u;
    });
}
