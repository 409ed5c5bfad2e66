// A reader of NumPy .npy files: little-endian float32, float64 or int32 elements in C order, any
// shape. Anything else is refused with a message naming the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qr7render {

enum class NpyElement { Float32, Float64, Int32 };

struct NpyArray {
    std::vector<size_t> shape;
    NpyElement element = NpyElement::Float32;
    std::vector<char> bytes;  // shape's product elements, little-endian

    size_t elementCount() const;
    // The elements converted; index arrays refuse negative and fractional values.
    std::vector<float> floats(const std::filesystem::path& file) const;
    std::vector<uint32_t> indices(const std::filesystem::path& file) const;
};

NpyArray readNpy(const std::filesystem::path& file);

}  // namespace qr7render
