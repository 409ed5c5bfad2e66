/*
 * Walks parsed JSON by handing out child views that share the parsed tree and extend the path, so
 * a failed check deep in a scene reports a location ending in, say, `.geometries[2].radius`.
 * `optionalMember` and `at` create the children, and the typed accessors check and convert a leaf.
 * The views hold a bare pointer, so the parsed JSON must outlive them and stay at the same
 * address.
 */
#include "json_field.h"

#include "scene_error.h"

#include <cmath>
#include <limits>

namespace qr7render {

JsonField JsonField::member(const std::string& name) const {
    std::optional<JsonField> found = optionalMember(name);
    if (!found)
        throw SceneError(m_path + "." + name, "missing field");
    return *found;
}

// A member set to null counts as present: it comes back as a field, so a later type check refuses
// it instead of a fallback taking its place.
std::optional<JsonField> JsonField::optionalMember(const std::string& name) const {
    expectObject();
    const auto found = m_value->find(name);
    if (found == m_value->end())
        return std::nullopt;
    return JsonField(*found, m_path + "." + name);
}

bool JsonField::has(const std::string& name) const {
    expectObject();
    return m_value->contains(name);
}

size_t JsonField::size() const {
    expectArray();
    return m_value->size();
}

// The index must be below `size()`, because the const operator[] of nlohmann::json does not check
// it.
JsonField JsonField::at(size_t index) const {
    expectArray();
    return JsonField((*m_value)[index], m_path + "[" + std::to_string(index) + "]");
}

void JsonField::expectObject() const {
    if (!m_value->is_object())
        fail("expected an object");
}

void JsonField::expectArray() const {
    if (!m_value->is_array())
        fail("expected an array");
}

float JsonField::number() const {
    if (!m_value->is_number())
        fail("expected a number");
    const double value = m_value->get<double>();
    // The range is tested on the double, before the cast: 1e39 is finite as a double but beyond
    // the largest float, about 3.4e38.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        fail("expected a finite number in the range of a float");
    return static_cast<float>(value);
}

uint32_t JsonField::unsignedInteger() const {
    // An unsigned value of 2^63 or more turns negative in the int64_t conversion and fails the
    // first comparison; 4294967296 fails the second.
    if (!m_value->is_number_integer() || m_value->get<int64_t>() < 0 ||
        m_value->get<int64_t>() > std::numeric_limits<uint32_t>::max())
        fail("expected a non-negative 32-bit integer");
    return static_cast<uint32_t>(m_value->get<int64_t>());
}

int32_t JsonField::integer() const {
    if (!m_value->is_number_integer() || m_value->get<int64_t>() < std::numeric_limits<int32_t>::min() ||
        m_value->get<int64_t>() > std::numeric_limits<int32_t>::max())
        fail("expected a 32-bit integer");
    return static_cast<int32_t>(m_value->get<int64_t>());
}

bool JsonField::boolean() const {
    if (!m_value->is_boolean())
        fail("expected true or false");
    return m_value->get<bool>();
}

std::string JsonField::string() const {
    if (!m_value->is_string())
        fail("expected a string");
    return m_value->get<std::string>();
}

std::array<float, 3> JsonField::vec3() const {
    if (!m_value->is_array() || m_value->size() != 3)
        fail("expected an array of 3 numbers");
    // `at` adds the index to the path, so a bad second component is reported under `[1]`.
    return {at(0).number(), at(1).number(), at(2).number()};
}

std::array<int32_t, 2> JsonField::int2() const {
    if (!m_value->is_array() || m_value->size() != 2)
        fail("expected an array of 2 integers");
    return {at(0).integer(), at(1).integer()};
}

void JsonField::fail(const std::string& message) const {
    throw SceneError(m_path, message);
}

float numberOr(const JsonField& object, const std::string& name, float fallback) {
    const std::optional<JsonField> field = object.optionalMember(name);
    return field ? field->number() : fallback;
}

std::array<float, 3> vec3Or(const JsonField& object, const std::string& name, std::array<float, 3> fallback) {
    const std::optional<JsonField> field = object.optionalMember(name);
    return field ? field->vec3() : fallback;
}

std::string stringOr(const JsonField& object, const std::string& name, const std::string& fallback) {
    const std::optional<JsonField> field = object.optionalMember(name);
    return field ? field->string() : fallback;
}

}  // namespace qr7render
