// Scene variables as the host passes them: parallel arrays of names and values, converted into
// ordered maps from name to value, one map per value type. The first occurrence of a name wins.
#pragma once

#include "frame/gpu.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace quillray {

template <class T>
using VariableMap = std::map<std::string, T>;

// `values` is a dense array of `count` values of T; it may be unaligned for T, as hosts pass
// plain arrays of 32-bit components.
template <class T>
VariableMap<T> toVariableMap(const char* const* names, const void* values, uint64_t count) {
    VariableMap<T> map;
    const auto* bytes = static_cast<const unsigned char*>(values);
    for (uint64_t i = 0; i < count; ++i) {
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

}  // namespace quillray
