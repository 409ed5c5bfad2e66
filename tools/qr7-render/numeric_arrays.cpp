/*
 * Turns a scene field into a flat vector of floats or of 32-bit indices. Both public functions go
 * through readValues, which takes a string as a file path and reads anything else as an inline
 * JSON array. A file is read as .npy or as raw bytes, depending on its extension. Whatever the
 * source, the number of values must be a multiple of `components`, which must not be zero. Floats
 * are also checked to be finite, after reading, so that the check covers inline and file values
 * alike.
 */
#include "numeric_arrays.h"

#include "input_file.h"
#include "npy_reader.h"
#include "scene_error.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace qr7render {

namespace {

bool isNumber(const nlohmann::json& value, bool integral) {
    if (!integral)
        return value.is_number();
    // The JSON parser stores non-negative integers as unsigned, so -1 and 1.0 are refused. The
    // limit keeps the later conversion to uint32_t exact: 4294967295 passes, 4294967296 does not.
    return value.is_number_unsigned() && value.get<uint64_t>() <= std::numeric_limits<uint32_t>::max();
}

std::string scalarExpectation(bool integral) {
    return integral ? "expected a non-negative integer" : "expected a number";
}

std::string tupleExpectation(size_t components, bool integral) {
    return "expected an array of " + std::to_string(components) + (integral ? " non-negative integers" : " numbers");
}

// The inline array's values in order, flattening one level of inner arrays of `components` each.
template <typename T>
std::vector<T> inlineValues(const JsonField& field, size_t components) {
    const bool integral = std::is_integral_v<T>;
    const char* expected = integral ? "expected an array of non-negative integers" : "expected an array of numbers";
    if (!field.json().is_array())
        field.fail(expected);
    std::vector<T> values;
    // An upper bound, as an element adds either one value or `components` of them.
    values.reserve(field.json().size() * components);
    for (size_t i = 0; i < field.json().size(); ++i) {
        const nlohmann::json& element = field.json()[i];
        if (isNumber(element, integral)) {
            values.push_back(element.get<T>());
            continue;
        }
        // With one component per element, an inner array such as [5] is refused too; only the flat
        // form is accepted.
        if (!element.is_array() || components == 1)
            field.at(i).fail(scalarExpectation(integral));
        if (element.size() != components)
            field.at(i).fail(tupleExpectation(components, integral));
        for (size_t c = 0; c < components; ++c) {
            const nlohmann::json& component = element[c];
            if (!isNumber(component, integral))
                field.at(i).at(c).fail(scalarExpectation(integral));
            values.push_back(component.get<T>());
        }
    }
    return values;
}

template <typename T>
std::vector<T> rawValues(const std::filesystem::path& file) {
    std::ifstream in = openToRead(file, "file", {}, std::ios::binary);
    const auto bytes = static_cast<size_t>(regularFileSize(file));
    // The size alone gives the number of values: 12 bytes hold three, 10 bytes are refused.
    if (bytes % sizeof(T) != 0)
        throw SceneError(file.string(), "its size is not a multiple of " + std::to_string(sizeof(T)) + " bytes");
    std::vector<T> values(bytes / sizeof(T));
    if (!in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes)))
        throw SceneError(file.string(), "the file changed while it was read");
    return values;
}

template <typename T>
std::vector<T> fileValues(const std::filesystem::path& file) {
    // The comparison is case-sensitive: a name ending in .NPY is read as raw values.
    if (file.extension() != ".npy")
        return rawValues<T>(file);
    const NpyArray array = readNpy(file);
    if constexpr (std::is_integral_v<T>)
        return array.indices(file);
    else
        return array.floats(file);
}

template <typename T>
std::vector<T> readValues(const JsonField& field, size_t components, const SceneFiles& files) {
    std::vector<T> values =
        field.json().is_string() ? files.read(field, fileValues<T>) : inlineValues<T>(field, components);
    if (values.size() % components != 0)
        field.fail("expected a multiple of " + std::to_string(components) + " values, found " +
                   std::to_string(values.size()));
    return values;
}

}  // namespace

std::vector<float> readFloats(const JsonField& field, size_t components, const SceneFiles& files) {
    std::vector<float> values = readValues<float>(field, components, files);
    // The reported index counts through the flat result: with three components, value 7 is
    // component 1 of element 2.
    for (size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            field.fail("value " + std::to_string(i) + " is not finite");
    return values;
}

std::vector<uint32_t> readIndices(const JsonField& field, size_t components, const SceneFiles& files) {
    return readValues<uint32_t>(field, components, files);
}

}  // namespace qr7render
