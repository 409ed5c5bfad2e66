// Scene variables as the host passes them: parallel arrays of names and values, converted into
// ordered maps from name to value, one map per value type. The first occurrence of a name wins.
#pragma once

#include "foundation/exception.h"
#include "foundation/gpu.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace quillray {

template <class T>
using VariableMap = std::map<std::string, T>;

// `values` is a dense array of `count` values of T; it may be unaligned for T, as hosts pass
// plain arrays of 32-bit components. With a count of 0 neither array is read; otherwise a null
// array or a null name throws sutil::Exception naming `typeName` ("The names of 2 float values
// are missing.", "Name 1 of the float values is null.").
template <class T>
VariableMap<T> toVariableMap(const char* const* names, const void* values, uint64_t count,
                             const char* typeName = "variable") {
    VariableMap<T> map;
    if (count == 0)
        return map;
    if (!names || !values)
        throw sutil::Exception(std::string("The ") + (names ? "values" : "names") + " of " + std::to_string(count) +
                               " " + typeName + " values are missing.");
    const auto* bytes = static_cast<const unsigned char*>(values);
    for (uint64_t i = 0; i < count; ++i) {
        if (!names[i])
            throw sutil::Exception("Name " + std::to_string(i) + " of the " + typeName + " values is null.");
        T value;
        std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
        map.try_emplace(std::string(names[i]), value);
    }
    return map;
}

// The six maps of the initial and updated scene variables, in the order the host passes them.
struct SceneVariables {
    VariableMap<int32_t> ints;
    VariableMap<uint32_t> uints;  // read by no variable; its width is part of the interface
    VariableMap<qr7cpu::int2> int2s;
    VariableMap<float> floats;
    VariableMap<qr7cpu::float2> float2s;  // read by no variable; its width is part of the interface
    VariableMap<qr7cpu::float3> float3s;
};

// The parameters of a material, by value type.
struct MaterialVariables {
    VariableMap<int32_t> ints;
    VariableMap<float> floats;
    VariableMap<qr7cpu::float3> float3s;
    VariableMap<qr7cpu::float4> float4s;
};

// The six name/value arrays exactly as the exported functions receive them.
inline SceneVariables toSceneVariables(const char* const* intNames, const int32_t* intValues, uint64_t intCount,
                                       const char* const* uintNames, const uint32_t* uintValues, uint64_t uintCount,
                                       const char* const* int2Names, const int32_t* int2Values, uint64_t int2Count,
                                       const char* const* floatNames, const float* floatValues, uint64_t floatCount,
                                       const char* const* float2Names, const float* float2Values,
                                       uint64_t float2Count, const char* const* float3Names,
                                       const float* float3Values, uint64_t float3Count) {
    return SceneVariables{
        toVariableMap<int32_t>(intNames, intValues, intCount, "integer"),
        toVariableMap<uint32_t>(uintNames, uintValues, uintCount, "unsigned integer"),
        toVariableMap<qr7cpu::int2>(int2Names, int2Values, int2Count, "integer pair"),
        toVariableMap<float>(floatNames, floatValues, floatCount, "float"),
        toVariableMap<qr7cpu::float2>(float2Names, float2Values, float2Count, "float pair"),
        toVariableMap<qr7cpu::float3>(float3Names, float3Values, float3Count, "float triple"),
    };
}

}  // namespace quillray
