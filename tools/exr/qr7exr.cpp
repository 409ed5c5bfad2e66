// libqr7exr over OpenEXR's C++ library: one part, scan lines, float32 channels.
#include "qr7exr.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

// What the C interface hands out as an opaque handle. The window is kept because its corner need
// not be (0, 0), and the names are copied so that the pointers given by qr7exrChannelName last
// until qr7exrClose.
struct Qr7ExrFile {
    std::unique_ptr<Imf::InputFile> input;
    Imath::Box2i window;
    std::vector<std::string> channels;
};

namespace {

// Cuts the message to errorSize - 1 characters and ends it with NUL: with errorSize 8, "no file
// name" arrives as "no file". A null or empty buffer drops the message. The result is the failure
// value of the C functions, so that they can return this call directly.
uint32_t fail(char* errorText, size_t errorSize, const std::string& message) {
    if (errorText && errorSize > 0) {
        const size_t length = std::min(message.size(), errorSize - 1);
        std::memcpy(errorText, message.data(), length);
        errorText[length] = '\0';
    }
    return 0;
}

std::string sizeFault(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0)
        return "the image is empty";
    // The sides are tested before the product, which therefore stays at 2^28 or less and cannot
    // wrap. An image of 16384 x 4096 is exactly 2^26 pixels and passes; 16384 x 4097 does not.
    if (width > QR7EXR_MAX_SIDE || height > QR7EXR_MAX_SIDE || width * height > QR7EXR_MAX_PIXELS)
        return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than an image may be (" + std::to_string(QR7EXR_MAX_SIDE) + " on a side, " +
               std::to_string(QR7EXR_MAX_PIXELS) + " in all)";
    return {};
}

// The reader's limits, which OpenEXR checks while it reads a header, before it allocates the
// table of chunk offsets the header implies.
void limitHeaders() {
    // OpenEXR keeps these limits for the whole process, so one call is enough; the static's
    // initializer runs once even when several threads open files together.
    static const bool once = [] {
        Imf::Header::setMaxImageSize(QR7EXR_MAX_SIDE, QR7EXR_MAX_SIDE);
        Imf::Header::setMaxTileSize(QR7EXR_MAX_SIDE, QR7EXR_MAX_SIDE);
        return true;
    }();
    (void)once;
}

// Empty when `path` names a regular file, else why not; its size in `bytes`.
std::string regularFileFault(const char* path, uint64_t& bytes) {
    // stat follows links and does not open the file, so a FIFO is recognised here without
    // blocking. `bytes` is set only on success.
    struct stat status {};
    if (::stat(path, &status) != 0)
        return std::string("cannot open the file: ") + std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return "cannot open the file: is a directory";
    if (!S_ISREG(status.st_mode))
        return "cannot open the file: not a regular file";
    bytes = static_cast<uint64_t>(status.st_size);
    return {};
}

// HALF takes two bytes; OpenEXR's other sample types, UINT and FLOAT, take four.
size_t sampleBytes(Imf::PixelType type) { return type == Imf::HALF ? 2 : 4; }

// Empty when the opened file's channels and size are within the limits.
std::string headerFault(const Imf::Header& header, uint64_t fileBytes) {
    const Imath::Box2i& window = header.dataWindow();
    // The window's corners are inclusive, hence the + 1: from -2 to 1 is 4 pixels. The subtraction
    // is done in 64 bits because the corners may lie further apart than an int can hold. A
    // reversed window gives either 0, which is refused as empty, or a negative number that turns
    // into a huge unsigned one, which is refused as too large.
    const uint64_t width = int64_t(window.max.x) - window.min.x + 1, height = int64_t(window.max.y) - window.min.y + 1;
    if (std::string fault = sizeFault(width, height); !fault.empty())
        return fault;
    uint64_t bytesPerPixel = 0, channels = 0;
    for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel, ++channels) {
        // A subsampled channel stores fewer than width x height samples, while qr7exrRead fills a
        // full plane for every channel.
        if (channel.channel().xSampling != 1 || channel.channel().ySampling != 1)
            return std::string("channel ") + channel.name() + " is subsampled, which is not supported";
        bytesPerPixel += sampleBytes(channel.channel().type);
    }
    if (channels == 0 || channels > QR7EXR_MAX_CHANNELS)
        return "the file has " + std::to_string(channels) + " channels (1 to " + std::to_string(QR7EXR_MAX_CHANNELS) +
               " are read)";
    // Keeps a tiny file from making the caller allocate a huge image. A 1000-byte file may declare
    // up to 1,100,000 bytes of samples, so 1000 x 1000 pixels of one HALF channel (2,000,000
    // bytes) are refused. The checks above bound the left side by 2^26 pixels x 64 channels x 4
    // bytes = 2^34, so it cannot overflow.
    if (width * height * bytesPerPixel > fileBytes * QR7EXR_MAX_EXPANSION)
        return "the file is too small to hold the image its header declares";
    return {};
}

}  // namespace

extern "C" {

uint32_t qr7exrWrite(const char* path, uint32_t width, uint32_t height, const Qr7ExrChannel* channels,
                     uint32_t channelCount, char* errorText, size_t errorSize) {
    // Null channels with a count of 0 pass this test and get the message about the count below.
    if (!path || (!channels && channelCount != 0))
        return fail(errorText, errorSize, "no file name or no channels");
    if (std::string fault = sizeFault(width, height); !fault.empty())
        return fail(errorText, errorSize, fault);
    if (channelCount == 0 || channelCount > QR7EXR_MAX_CHANNELS)
        return fail(errorText, errorSize, "1 to " + std::to_string(QR7EXR_MAX_CHANNELS) + " channels are written");
    try {
        Imf::Header header(static_cast<int>(width), static_cast<int>(height));
        header.compression() = Imf::ZIP_COMPRESSION;
        Imf::FrameBuffer frame;
        std::set<std::string> names;
        for (uint32_t i = 0; i < channelCount; ++i) {
            const Qr7ExrChannel& channel = channels[i];
            if (!channel.name || !*channel.name || !channel.pixels || channel.stride == 0)
                return fail(errorText, errorSize, "channel " + std::to_string(i) + " has no name, pixels or stride");
            // Inserting a name again would replace the earlier channel in the header and the frame
            // buffer, so a repeated name is caught here instead of losing a channel silently.
            if (!names.insert(channel.name).second)
                return fail(errorText, errorSize, std::string("channel ") + channel.name + " is given twice");
            header.channels().insert(channel.name, Imf::Channel(Imf::FLOAT));
            // OpenEXR counts strides in bytes. A channel taken from a float4 image has stride 4,
            // so its samples are 16 bytes apart and a row of 640 pixels is 10240 bytes.
            const size_t xStride = sizeof(float) * channel.stride;
            // OpenEXR's slices take a writable pointer; the writer only reads through it.
            frame.insert(channel.name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(channel.pixels)),
                                                  xStride, xStride * width));
        }
        // The file is created only after all channels have been checked, so a bad channel leaves
        // an existing file untouched. The frame buffer holds pointers, not samples: the caller's
        // pixels are read during writePixels.
        Imf::OutputFile file(path, header);
        file.setFrameBuffer(frame);
        file.writePixels(static_cast<int>(height));
        return 1;
    } catch (const std::exception& error) {
        // OpenEXR reports failures by throwing; the exception must end here, as callers through C
        // or ctypes cannot catch it.
        return fail(errorText, errorSize, error.what());
    }
}

Qr7ExrFile* qr7exrOpen(const char* path, char* errorText, size_t errorSize) {
    if (!path) {
        fail(errorText, errorSize, "no file name");
        return nullptr;
    }
    uint64_t bytes = 0;
    // This comes before OpenEXR opens the path, which would block on a FIFO; the size it yields is
    // what headerFault weighs the header against.
    if (std::string fault = regularFileFault(path, bytes); !fault.empty()) {
        fail(errorText, errorSize, fault);
        return nullptr;
    }
    // Has to precede the construction of the InputFile, which reads the header.
    limitHeaders();
    try {
        // The unique_ptr frees the handle on the early return and on an exception; release() then
        // passes it to the caller, who must give it to qr7exrClose.
        auto file = std::make_unique<Qr7ExrFile>();
        file->input = std::make_unique<Imf::InputFile>(path);
        const Imf::Header& header = file->input->header();
        if (std::string fault = headerFault(header, bytes); !fault.empty()) {
            fail(errorText, errorSize, fault);
            return nullptr;
        }
        file->window = header.dataWindow();
        // This order gives the indices of qr7exrChannelName and of the `out` array in qr7exrRead.
        for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel)
            file->channels.emplace_back(channel.name());
        return file.release();
    } catch (const std::exception& error) {
        fail(errorText, errorSize, error.what());
        return nullptr;
    }
}

uint32_t qr7exrWidth(const Qr7ExrFile* file) {
    // The int subtraction cannot overflow, since headerFault has already held the window to
    // QR7EXR_MAX_SIDE.
    return file ? static_cast<uint32_t>(file->window.max.x - file->window.min.x + 1) : 0;
}

uint32_t qr7exrHeight(const Qr7ExrFile* file) {
    return file ? static_cast<uint32_t>(file->window.max.y - file->window.min.y + 1) : 0;
}

uint32_t qr7exrChannelCount(const Qr7ExrFile* file) { return file ? static_cast<uint32_t>(file->channels.size()) : 0; }

const char* qr7exrChannelName(const Qr7ExrFile* file, uint32_t index) {
    return file && index < file->channels.size() ? file->channels[index].c_str() : nullptr;
}

uint32_t qr7exrRead(Qr7ExrFile* file, float* const* out, char* errorText, size_t errorSize) {
    if (!file || !out)
        return fail(errorText, errorSize, "no file or no output");
    try {
        Imf::FrameBuffer frame;
        for (size_t i = 0; i < file->channels.size(); ++i) {
            if (!out[i])
                return fail(errorText, errorSize, "no output for channel " + file->channels[i]);
            // Slice::Make shifts the base pointer so that the window's first pixel lands at
            // out[i][0]: with a corner at (10, 20), pixel (10, 20) is the first float. Asking for
            // FLOAT makes OpenEXR convert HALF and UINT samples.
            frame.insert(file->channels[i], Imf::Slice::Make(Imf::FLOAT, out[i], file->window));
        }
        file->input->setFrameBuffer(frame);
        // Both bounds are inclusive and in the file's own coordinates, not counted from 0. If a
        // read fails partway, the outputs may already hold some rows.
        file->input->readPixels(file->window.min.y, file->window.max.y);
        return 1;
    } catch (const std::exception& error) {
        return fail(errorText, errorSize, error.what());
    }
}

void qr7exrClose(Qr7ExrFile* file) { delete file; }

}  // extern "C"
