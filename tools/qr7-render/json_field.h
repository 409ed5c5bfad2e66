// A JSON value together with its path in the scene file. Every accessor checks the value's type
// and throws a SceneError naming the path, so reading a scene never dereferences a wrong type.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qr7render {

class JsonField {
public:
    JsonField(const nlohmann::json& value, std::string path) : m_value(&value), m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }
    const nlohmann::json& json() const { return *m_value; }

    // Members of an object: `member` requires it, `optionalMember` may find nothing.
    JsonField member(const std::string& name) const;
    std::optional<JsonField> optionalMember(const std::string& name) const;
    bool has(const std::string& name) const;

    // Elements of an array.
    size_t size() const;
    JsonField at(size_t index) const;

    void expectObject() const;
    void expectArray() const;
    float number() const;
    uint32_t unsignedInteger() const;
    int32_t integer() const;
    bool boolean() const;
    std::string string() const;
    std::array<float, 3> vec3() const;
    std::array<int32_t, 2> int2() const;

    [[noreturn]] void fail(const std::string& message) const;

private:
    const nlohmann::json* m_value;
    std::string m_path;
};

// The optional member's value, or `fallback` when it is absent.
float numberOr(const JsonField& object, const std::string& name, float fallback);
std::array<float, 3> vec3Or(const JsonField& object, const std::string& name, std::array<float, 3> fallback);
std::string stringOr(const JsonField& object, const std::string& name, const std::string& fallback);

}  // namespace qr7render
