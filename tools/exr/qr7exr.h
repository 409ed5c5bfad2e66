/* libqr7exr: float images to and from OpenEXR files, for qr7-render and the Python package (which
 * loads it with ctypes from beside libquillray7.so). Every image is width x height float32
 * samples per channel, rows top first. Functions that can fail return 1, or 0 with the reason in
 * `errorText` (at most errorSize bytes, NUL-terminated). */
#ifndef QR7EXR_H
#define QR7EXR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QR7EXR_API __attribute__((visibility("default")))

/* Limits of what the reader accepts (the writer's too): pixels on a side, pixels in all,
 * channels, and how many times its size a file may claim to inflate to. */
#define QR7EXR_MAX_SIDE 16384u
#define QR7EXR_MAX_PIXELS (1u << 26)
#define QR7EXR_MAX_CHANNELS 64u
#define QR7EXR_MAX_EXPANSION 1100u

/* One channel to write: pixel (x, y) is pixels[(y * width + x) * stride]. */
typedef struct Qr7ExrChannel {
    const char* name;
    const float* pixels;
    uint32_t stride;
} Qr7ExrChannel;

/* Writes one single-part scan-line file of float32 channels, ZIP-compressed. */
QR7EXR_API uint32_t qr7exrWrite(const char* path, uint32_t width, uint32_t height, const Qr7ExrChannel* channels,
                                uint32_t channelCount, char* errorText, size_t errorSize);

/* A file opened for reading: its header is read and checked against the limits and the file's
 * size; nothing else is allocated yet. NULL on failure. */
typedef struct Qr7ExrFile Qr7ExrFile;
QR7EXR_API Qr7ExrFile* qr7exrOpen(const char* path, char* errorText, size_t errorSize);
QR7EXR_API uint32_t qr7exrWidth(const Qr7ExrFile* file);
QR7EXR_API uint32_t qr7exrHeight(const Qr7ExrFile* file);
QR7EXR_API uint32_t qr7exrChannelCount(const Qr7ExrFile* file);
/* The name of channel `index` (channels in the file's order, by name); NULL beyond the count. */
QR7EXR_API const char* qr7exrChannelName(const Qr7ExrFile* file, uint32_t index);
/* Reads every channel, converted to float32, into out[i] (width x height floats each). */
QR7EXR_API uint32_t qr7exrRead(Qr7ExrFile* file, float* const* out, char* errorText, size_t errorSize);
QR7EXR_API void qr7exrClose(Qr7ExrFile* file);

#ifdef __cplusplus
}
#endif

#endif
