/*
 * Reads PNG files into tightly packed pixels and writes 8-bit RGBA images, both through libpng.
 * Errors inside libpng come back by longjmp: keepError stores the reason in a string of the
 * calling function and jumps to its setjmp, where the libpng structures are freed and a SceneError
 * is thrown. When reading, the header is checked against the size limits before memory for pixels
 * is reserved, and the format is then reduced to a few layouts.
 */
#include "png_image.h"

#include "input_file.h"
#include "scene_error.h"

#include <png.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace qr7render {

namespace {

// unique_ptr does not call its deleter for a null pointer, so fclose is not reached after a failed
// open.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openFile(const std::filesystem::path& path, const char* mode, const char* failure) {
    File file(std::fopen(path.c_str(), mode));
    if (!file)
        throw SceneError(path.string(), failure);
    return file;
}

// libpng's own handlers print to standard error; its reason goes into the one error line instead,
// and its warnings (about chunks it ignores) are not the user's concern.
void keepError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    // libpng requires that an error handler does not return. The jump makes setjmp return 1.
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// The reason the file's header cannot be read into a texture, or an empty string. Checked on the
// image as the file stores it, before any transformation.
std::string headerProblem(png_structp png, png_infop info, uintmax_t fileSize) {
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        return "interlaced PNG files are not supported (save without interlacing)";
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Widened to 64 bits before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    if (width > kMaxTextureSide || height > kMaxTextureSide || uint64_t(width) * height > kMaxTexturePixels)
        return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, larger than a texture may be (" + std::to_string(kMaxTextureSide) + " on a side, " +
               std::to_string(kMaxTexturePixels) + " in all)";
    // Each stored row starts with one filter byte: 100 x 100 pixels of 8-bit RGB take 100 * (1 +
    // 300) = 30100 bytes.
    const uint64_t imageBytes = uint64_t(height) * (1 + png_get_rowbytes(png, info));
    if (imageBytes > kMaxDeflateRatio * fileSize)
        return "the file is too small to hold the image its header declares";
    return "";
}

// Transformations that leave 8 or 16 bits and 1, 2 or 4 channels.
void normaliseFormat(png_structp png, png_infop info) {
    const png_byte colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Transparency from the file becomes alpha. Colour without it gets an opaque fourth channel,
    // as the filler has all bits set.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    else if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
    // PNG stores 16-bit samples with the high byte first.
    if (png_get_bit_depth(png, info) == 16 && std::endian::native == std::endian::little)
        png_set_swap(png);
    png_read_update_info(png, info);
}

}  // namespace

PngImage readPng(const std::filesystem::path& path) {
    requireRegularFile(path, "file");
    // Cleared so that the reason given below comes from this fopen.
    errno = 0;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw SceneError({}, cannotOpen("file", path, errnoReason(errno)));
    const uintmax_t fileSize = regularFileSize(path);
    png_byte signature[8] = {};
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        throw SceneError(path.string(), "not a PNG file");
    // The objects with destructors are created before setjmp, because longjmp does not run the
    // destructors of those created after it.
    std::string reason;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reason, keepError, ignoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    PngImage image;
    std::vector<png_bytep> rows;
    // Reached with a null info when creation failed, and a second time after an error in a later
    // libpng call. The test for null comes first, as png_jmpbuf needs a valid structure.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw SceneError(path.string(), "cannot decode the PNG file" + (reason.empty() ? "" : " (" + reason + ")"));
    }
    png_init_io(png, file.get());
    // The signature was already read from the file, so libpng must be told not to expect it.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    if (const std::string problem = headerProblem(png, info, fileSize); !problem.empty()) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw SceneError(path.string(), problem);
    }
    normaliseFormat(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bitsPerChannel = png_get_bit_depth(png, info);
    image.channels = png_get_channels(png, info);
    // Taken after the transformations, so it counts the added channels: 800 pixels of 8-bit RGB
    // become 3200 bytes.
    const size_t rowBytes = png_get_rowbytes(png, info);
    image.pixels.resize(rowBytes * image.height);
    rows.resize(image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        rows[y] = image.pixels.data() + y * rowBytes;
    // Fills `pixels` through the row pointers, top row first.
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

// `rgba` must hold width * height * 4 bytes, top row first without padding. An existing file is
// overwritten.
void writePng(const std::filesystem::path& path, uint32_t width, uint32_t height, const uint8_t* rgba) {
    File file = openFile(path, "wb", "cannot create the file");
    std::string reason;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &reason, keepError, ignoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw SceneError(path.string(), "cannot encode the PNG file" + (reason.empty() ? "" : " (" + reason + ")"));
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t row = 0; row < height; ++row)
        png_write_row(png, rgba + static_cast<size_t>(row) * width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

}  // namespace qr7render
