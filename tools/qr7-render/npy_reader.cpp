/*
 * Reads a .npy file into raw bytes plus a shape and an element type, and converts them on request.
 * readNpy checks the preamble, takes three values out of the text header with headerValue, and
 * compares the size the shape implies with what is left of the file before it allocates. floats
 * and indices then walk the bytes through valueAt, which widens each element to double, so that
 * one range check serves the three element types.
 */
#include "npy_reader.h"

#include "input_file.h"
#include "scene_error.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

namespace qr7render {

static_assert(std::endian::native == std::endian::little, ".npy data is read in place as little-endian");

namespace {

constexpr char kMagic[] = "\x93NUMPY";
// Leaves out the NUL that ends the literal, which is not in the file.
constexpr size_t kMagicSize = 6;
// NumPy writes headers of a few hundred bytes and itself refuses ones over 10000.
constexpr size_t kMaxHeaderSize = 10000;

// The value of `key` in the header's Python dict literal, up to the next top-level comma or brace.
std::string headerValue(const std::string& header, const std::string& key, const std::filesystem::path& file) {
    // From "{'descr': '<f4', 'shape': (2, 3), }" the key shape gives "(2, 3)": the comma inside
    // the parentheses is at depth 1 and does not end the value. Spaces around the value are
    // trimmed, but the quotes of a string stay.
    const size_t keyAt = header.find("'" + key + "'");
    const size_t colon = keyAt == std::string::npos ? keyAt : header.find(':', keyAt);
    if (colon == std::string::npos)
        throw SceneError(file.string(), "the .npy header has no '" + key + "'");
    size_t end = colon + 1;
    for (int depth = 0; end < header.size(); ++end) {
        const char c = header[end];
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if ((c == ',' || c == '}') && depth == 0)
            break;
    }
    std::string value = header.substr(colon + 1, end - colon - 1);
    const size_t first = value.find_first_not_of(" ");
    return first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" ") - first + 1);
}

// The descr value still has its Python quotes, so they are part of each comparison. Big-endian
// types such as '>f4' match nothing and are refused.
NpyElement elementOf(const std::string& descr, const std::filesystem::path& file) {
    if (descr == "'<f4'")
        return NpyElement::Float32;
    if (descr == "'<f8'")
        return NpyElement::Float64;
    if (descr == "'<i4'")
        return NpyElement::Int32;
    throw SceneError(file.string(), "unsupported .npy element type " + descr + " (expected '<f4', '<f8' or '<i4')");
}

// "(2, 3)" gives {2, 3} and "(5,)" gives {5}. "()" gives an empty shape, which is a single
// element.
std::vector<size_t> shapeOf(const std::string& text, const std::filesystem::path& file) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        throw SceneError(file.string(), "malformed .npy shape " + text);
    std::vector<size_t> shape;
    const char* cursor = text.c_str() + 1;
    while (*cursor == ' ')
        ++cursor;
    while (*cursor && *cursor != ')') {
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // refuse a good extent.
        errno = 0;
        const unsigned long long extent = std::strtoull(cursor, &end, 10);
        // strtoull accepts a minus sign and wraps the value, so "-1" would become a huge extent;
        // the first character must therefore be a digit. Stray text after a number, as in "2x",
        // fails here on the next pass.
        if (end == cursor || !std::isdigit(static_cast<unsigned char>(*cursor)) || errno == ERANGE)
            throw SceneError(file.string(), "malformed .npy shape " + text);
        shape.push_back(static_cast<size_t>(extent));
        cursor = end;
        while (*cursor == ',' || *cursor == ' ')
            ++cursor;
    }
    return shape;
}

size_t elementSize(NpyElement element) {
    return element == NpyElement::Float64 ? 8 : 4;
}

// The bytes the shape's elements take, refusing a product that does not fit a size_t.
uintmax_t dataSize(const std::vector<size_t>& shape, NpyElement element, const std::filesystem::path& file) {
    // Dividing the limit by the extent tests the product before it is made, so it cannot wrap. A
    // zero extent skips the division and makes the size 0. Float32 with shape (2, 3) goes 4, 8,
    // 24.
    uintmax_t bytes = elementSize(element);
    for (size_t extent : shape)
        if (extent != 0 && bytes > SIZE_MAX / extent)
            throw SceneError(file.string(), "the .npy shape's size overflows");
        else
            bytes *= extent;
    return bytes;
}

// Copied with memcpy because a char buffer need not be aligned for T. The index is not checked;
// callers stay below elementCount().
template <typename T>
T elementAt(const std::vector<char>& bytes, size_t index) {
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

// A double holds every float32 and int32 value exactly, so widening loses nothing.
double valueAt(const NpyArray& array, size_t index) {
    switch (array.element) {
    case NpyElement::Float32: return elementAt<float>(array.bytes, index);
    case NpyElement::Float64: return elementAt<double>(array.bytes, index);
    case NpyElement::Int32: return elementAt<int32_t>(array.bytes, index);
    }
    return 0.0;
}

}  // namespace

// An empty shape counts as 1, the empty product. The product cannot wrap for an array from
// readNpy, since dataSize has already bounded the larger byte count.
size_t NpyArray::elementCount() const {
    size_t count = 1;
    for (size_t extent : shape)
        count *= extent;
    return count;
}

std::vector<float> NpyArray::floats(const std::filesystem::path& file) const {
    std::vector<float> values(elementCount());
    for (size_t i = 0; i < values.size(); ++i) {
        const double value = valueAt(*this, i);
        // Tested before the cast, which is undefined for a value outside float's range: a float64
        // of 1e39 is refused here.
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
            throw SceneError(file.string(), "element " + std::to_string(i) + " is not a finite float");
        values[i] = static_cast<float>(value);
    }
    return values;
}

std::vector<uint32_t> NpyArray::indices(const std::filesystem::path& file) const {
    std::vector<uint32_t> values(elementCount());
    for (size_t i = 0; i < values.size(); ++i) {
        const double value = valueAt(*this, i);
        // Written as !(value >= 0.0) so that NaN, which fails every comparison, is refused too.
        // Whole numbers stored as floats pass: 2.0 becomes 2, while 2.5 is refused.
        if (!(value >= 0.0) || value > std::numeric_limits<uint32_t>::max() || value != std::floor(value))
            throw SceneError(file.string(), "element " + std::to_string(i) + " is not a non-negative integer");
        values[i] = static_cast<uint32_t>(value);
    }
    return values;
}

NpyArray readNpy(const std::filesystem::path& file) {
    std::ifstream in = openToRead(file, "file", {}, std::ios::binary);
    char preamble[10] = {};
    // Eight bytes: the six of the magic, then the major and minor version. Only the major one is
    // looked at.
    if (!in.read(preamble, 8) || std::memcmp(preamble, kMagic, kMagicSize) != 0)
        throw SceneError(file.string(), "not a .npy file");
    const unsigned major = static_cast<unsigned char>(preamble[6]);
    if (major < 1 || major > 3)
        throw SceneError(file.string(), "unsupported .npy version " + std::to_string(major));
    // Version 1 stores the header length in 2 bytes, later versions in 4.
    const size_t lengthBytes = major == 1 ? 2 : 4;
    unsigned char length[4] = {};
    if (!in.read(reinterpret_cast<char*>(length), static_cast<std::streamsize>(lengthBytes)))
        throw SceneError(file.string(), "truncated .npy header");
    // The length is little-endian: bytes 0x76 0x00 mean 118. The top byte of the long form is
    // widened first, since shifting it by 24 as an int could reach the sign bit.
    const size_t headerSize = lengthBytes == 2 ? length[0] | length[1] << 8
                                               : length[0] | length[1] << 8 | length[2] << 16 | size_t(length[3]) << 24;
    // Checked before the header string is allocated, as four length bytes can claim almost 4 GiB.
    if (headerSize > kMaxHeaderSize)
        throw SceneError(file.string(), "the .npy header is longer than " + std::to_string(kMaxHeaderSize) + " bytes");
    std::string header(headerSize, '\0');
    if (!in.read(header.data(), static_cast<std::streamsize>(headerSize)))
        throw SceneError(file.string(), "truncated .npy header");
    if (headerValue(header, "fortran_order", file) != "False")
        throw SceneError(file.string(), "Fortran-order .npy arrays are not supported (save in C order)");
    NpyArray array;
    array.element = elementOf(headerValue(header, "descr", file), file);
    array.shape = shapeOf(headerValue(header, "shape", file), file);
    // The shape is only a claim: it must describe exactly the data the file holds before anything
    // is allocated for it.
    const uintmax_t declared = dataSize(array.shape, array.element, file);
    // The stream now stands at the first data byte. With a version 1 header of 118 bytes that is 6
    // + 2 + 2 + 118 = 128, so a float32 array of shape (2, 3) needs a file of exactly 152 bytes.
    const uintmax_t held = regularFileSize(file) - static_cast<uintmax_t>(in.tellg());
    if (declared > held)
        throw SceneError(file.string(), "the file holds fewer elements than its shape says");
    if (declared < held)
        throw SceneError(file.string(), "the file holds more data than its shape says");
    array.bytes.resize(declared);
    if (!in.read(array.bytes.data(), static_cast<std::streamsize>(array.bytes.size())))
        throw SceneError(file.string(), "the file holds fewer elements than its shape says");
    return array;
}

}  // namespace qr7render
