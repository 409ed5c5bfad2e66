/*
 * Writes a text header and then the pixel rows as raw floats, converting one row at a time in a
 * reused buffer that leaves out the fourth channel.
 */
#include "pfm_writer.h"

#include "scene_error.h"

#include <bit>
#include <fstream>
#include <string>
#include <vector>

namespace qr7render {

static_assert(std::endian::native == std::endian::little, "the scale -1 declares little-endian floats");

void writePfm(const std::filesystem::path& file, uint32_t width, uint32_t height, const float* rgba) {
    std::ofstream out(file, std::ios::binary);
    if (!out)
        throw SceneError(file.string(), "cannot create the file");
    // `PF` announces three channels per pixel.
    out << "PF\n" << width << ' ' << height << "\n-1.0\n";
    std::vector<float> row(static_cast<size_t>(width) * 3);
    // Testing before decrementing lets the unsigned counter run from height - 1 down to 0 without
    // wrapping, and a height of 0 writes no rows.
    for (uint32_t y = height; y-- > 0;) {
        const float* source = rgba + static_cast<size_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = source[x * 4 + c];
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size() * sizeof(float)));
    }
    if (!out)
        throw SceneError(file.string(), "cannot write the file");
}

}  // namespace qr7render
